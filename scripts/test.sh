#!/usr/bin/env bash
# Installs what is missing, checks the layout of every C++ file, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# clang-tidy over the sources the last commit changed, runs every test, and
# the thread-heavy ones again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format.sh --check
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAPIGW_SANITIZE=ON -DAPIGW_WERROR=ON >/dev/null
cmake --build build/test -j"$(nproc)"
scripts/tidy.sh build/test
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
scripts/tsan.sh
# The Debian package, installed, checked and purged on this machine (as root).
if [[ $(id -u) -eq 0 ]]; then
  deb=$(scripts/package.sh)
  APIGW_DEB=$deb ctest --test-dir build/test -R '^package_install$' --output-on-failure
else
  echo "package test skipped: it needs root"
fi
