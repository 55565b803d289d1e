#include "device/installer_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "device/system_text_windows.h"

struct HeldFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    QString path;
    QString failure;

    ~Handle() {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
};

namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

// The path the system opened, with links, junctions and short names resolved, in the form the
// shell takes: "C:\…" or "\\server\share\…".
QString final_path(HANDLE file) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    QString path = QString::fromStdWString(buffer);
    if (path.startsWith(QStringLiteral("\\\\?\\UNC\\")))
        path = QStringLiteral("\\\\") + path.mid(8);
    else if (path.startsWith(QStringLiteral("\\\\?\\")))
        path = path.mid(4);
    return path;
}

// Opening with a right is the system's own access check of that right under our token: group
// memberships, deny entries, inherited entries and privileges count exactly as they would for a
// program trying the change. Each right is asked for alone, since an open asks for all of its
// rights at once. A refusal is the only answer that proves the right is missing; the file system
// checks access before sharing, so a sharing violation means it was granted.
bool may_open_with(const std::wstring& path, DWORD right, bool folder) {
    const HANDLE opened = CreateFileW(path.c_str(), right, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE) {
        CloseHandle(opened);
        return true;
    }
    return GetLastError() != ERROR_ACCESS_DENIED;
}

bool may_open_with_any(const std::wstring& path, std::initializer_list<DWORD> rights, bool folder) {
    for (DWORD right : rights)
        if (may_open_with(path, right, folder))
            return true;
    return false;
}

template <typename Function>
Function function_in(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

// Windows' signature check, loaded from System32 when the driver button is pressed rather than
// with every start of the updater.
struct TrustCheck {
    HMODULE wintrust = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD load_error = GetLastError();
    decltype(&WinVerifyTrust) verify = function_in<decltype(&WinVerifyTrust)>(wintrust, "WinVerifyTrust");
    decltype(&WTHelperProvDataFromStateData) provider_data =
        function_in<decltype(&WTHelperProvDataFromStateData)>(wintrust, "WTHelperProvDataFromStateData");
    decltype(&WTHelperGetProvSignerFromChain) signer_data =
        function_in<decltype(&WTHelperGetProvSignerFromChain)>(wintrust, "WTHelperGetProvSignerFromChain");
    decltype(&CertGetNameStringW) name_of = function_in<decltype(&CertGetNameStringW)>(crypt32, "CertGetNameStringW");

    TrustCheck() = default;
    ~TrustCheck() {
        if (wintrust)
            FreeLibrary(wintrust);
        if (crypt32)
            FreeLibrary(crypt32);
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;

    bool loaded() const { return verify && provider_data && signer_data && name_of; }

    QString signer(HANDLE state) const {
        CRYPT_PROVIDER_DATA* provider = provider_data(state);
        CRYPT_PROVIDER_SGNR* found = provider ? signer_data(provider, 0, FALSE, 0) : nullptr;
        if (!found || found->csCertChain == 0 || !found->pasCertChain || !found->pasCertChain[0].pCert)
            return {};
        wchar_t name[256] = {};
        if (name_of(found->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                    static_cast<DWORD>(std::size(name))) <= 1)
            return {};
        return QString::fromWCharArray(name);
    }
};

}  // namespace

// Shared for reading only: the shell's start reads it too, and no one may write, delete or rename
// it (renaming needs delete access) until we let go.
HeldFile::HeldFile(const QString& path) : handle_(std::make_unique<Handle>()) {
    const std::wstring name = native(path);
    handle_->file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_->file == INVALID_HANDLE_VALUE) {
        handle_->failure = system_message(GetLastError());
        return;
    }
    handle_->path = final_path(handle_->file);
    if (handle_->path.isEmpty()) {
        handle_->failure = system_message(GetLastError());
        CloseHandle(handle_->file);
        handle_->file = INVALID_HANDLE_VALUE;
    }
}

HeldFile::~HeldFile() = default;

bool HeldFile::is_held() const { return handle_->file != INVALID_HANDLE_VALUE; }

QString HeldFile::failure() const { return handle_->failure; }

QString HeldFile::resolved_path() const { return handle_->path; }

QByteArray HeldFile::sha256() const {
    LARGE_INTEGER start{};
    if (!is_held() || !SetFilePointerEx(handle_->file, start, nullptr, FILE_BEGIN))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle_->file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return {};
        if (got == 0)
            return hash.result();
        hash.addData(QByteArrayView(buffer.data(), got));
    }
}

// Revocation is not asked about and nothing is fetched from the network: the technician's PC may
// be offline, and the log line is for a support call, not a gate (the bytes were compared already).
QString HeldFile::signature_line() const {
    if (!is_held())
        return {};
    const TrustCheck trust;
    const QString unchecked = QStringLiteral("설치 프로그램의 서명을 확인하지 못했습니다: ");
    if (!trust.loaded())
        return unchecked + system_message(trust.load_error);
    const std::wstring name = native(handle_->path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = name.c_str();
    file.hFile = handle_->file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = trust.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const QString signer = status == ERROR_SUCCESS ? trust.signer(data.hWVTStateData) : QString();
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    trust.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status == ERROR_SUCCESS)
        return QStringLiteral("설치 프로그램 서명: %1 (Windows 가 확인함)")
            .arg(signer.isEmpty() ? QStringLiteral("이름 없음") : signer);
    return unchecked + system_message(static_cast<DWORD>(status));
}

// What could change what starts from `path`, and so is checked: the file's contents, attributes
// and security, its deletion or renaming; new files beside it (a DLL the installer would load) and
// the removal or renaming of anything in its folder; and for every folder above, up to the root of
// its drive, the same removal, renaming and change of security. Creating new folders further up
// (which C:\ allows everyone) changes nothing that is started. Under UAC, an administrator's
// programs run with a filtered token, so what only the rights prompt could change counts as
// protected, as it should.
bool only_administrators_can_change(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    if (may_open_with_any(native(file.absoluteFilePath()),
                          {FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_ATTRIBUTES, DELETE, WRITE_DAC, WRITE_OWNER},
                          false))
        return false;
    QDir folder = file.absoluteDir();
    for (bool holds_the_file = true;; holds_the_file = false) {
        const std::wstring name = QDir::toNativeSeparators(folder.absolutePath()).toStdWString();
        if (may_open_with_any(name, {FILE_DELETE_CHILD, WRITE_DAC, WRITE_OWNER}, true))
            return false;
        if (holds_the_file && may_open_with_any(name, {FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY}, true))
            return false;
        if (!folder.cdUp())
            return true;  // a drive's root cannot be deleted or renamed
        if (may_open_with(name, DELETE, true))
            return false;
    }
}
