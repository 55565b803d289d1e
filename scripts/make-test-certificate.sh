#!/usr/bin/env bash
# Makes a throwaway certificate authority and a code-signing certificate it issued, for the signed
# release test: FOLDER/ca.pem (what verification trusts), FOLDER/signing.p12 (the certificate and
# its key, as a team's purchased one comes) and FOLDER/password (a random password for it). Valid
# for two days; trusted by nothing but a check given ca.pem.
# Usage: scripts/make-test-certificate.sh FOLDER
set -euo pipefail
folder="${1:?usage: make-test-certificate.sh FOLDER}"
mkdir -p "$folder"
cd "$folder"
umask 077

openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=TORVANEX throwaway test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:3072 -nodes -subj "/CN=TORVANEX test signer/O=TORVANEX" \
  -keyout signing.key -out signing.csr 2>/dev/null
cat >signing.ext <<'EXTENSIONS'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXTENSIONS
openssl x509 -req -days 2 -in signing.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -extfile signing.ext -out signing.pem 2>/dev/null
openssl rand -base64 24 >password
openssl pkcs12 -export -inkey signing.key -in signing.pem -certfile ca.pem \
  -passout file:password -out signing.p12
# Only what a signer and a verifier get stays.
rm -f ca.key ca.srl signing.key signing.csr signing.ext signing.pem
