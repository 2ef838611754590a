#!/usr/bin/env bash
# Installs the Debian packages the gateway needs to build, run and test, if any
# is missing. The one list of them lives here. Needs root when it installs.
#   scripts/deps.sh          build, run and test
#   scripts/deps.sh fuzz     the same plus the clang toolchain for fuzz/
#   scripts/deps.sh bench    the same plus the load generator and the HTTP
#                            reference server of bench/request_path/
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libnats-dev nats-server
  libssl-dev libre2-dev zlib1g-dev libcrypt-dev libgoogle-perftools-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl openssl google-perftools
)
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi
if [[ "${1:-}" == bench ]]; then
  packages+=(wrk nginx-light)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
  { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
