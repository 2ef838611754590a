#!/usr/bin/env bash
# Builds the Debian package of the gateway (Release, with Debian's hardening
# flags) in build/package and prints the path of the .deb, alone on standard
# output (the build's progress goes to standard error).
#   BUILD=build/other scripts/package.sh    another build folder
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2
scripts/deps.sh
build=${BUILD:-build/package}

# Debian's flags for a package: hardening on, no debug information (the
# binaries are stripped into the package anyway).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
flags=(
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPIGW_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  "${flags[@]}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/*.deb >&3
