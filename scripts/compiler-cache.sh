# Sourced by the build scripts after they set `root`: sets `compiler_cache` to the CMake options that
# put ccache in front of the compilers. Its cache lives outside the tree (~/.cache/ccache), like the
# Windows Qt's, so a fresh clone on a machine that built before compiles only what changed. Paths
# are hashed relative to the checkout and the build folder is left out of the key, so another clone
# in another folder finds the same entries. A release turns it off (CCACHE_DISABLE, in release.sh):
# its builds prove they are reproducible by compiling everything.
compiler_cache=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
