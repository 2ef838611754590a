#!/usr/bin/env bash
# Installs the Debian packages the gateway needs to build, run, package and test, if any
# is missing, and the npm packages of src/docs/ui (the Swagger UI embedded into
# the binary). The one list of them lives here. Needs root when it installs.
#   scripts/deps.sh          build, run and test
#   scripts/deps.sh fuzz     the same plus the clang toolchain for fuzz/
#   scripts/deps.sh bench    the same plus the load generator, the HTTP
#                            reference server, the profiler and io_uring's
#                            library of bench/request_path/
#   scripts/deps.sh stress   the same plus the attack and audit tools of
#                            scripts/stress.sh
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libnats-dev nats-server prometheus-cpp-dev prometheus
  libssl-dev libre2-dev zlib1g-dev libcrypt-dev libgoogle-perftools-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl openssl google-perftools
  nodejs npm chromium
  dpkg-dev lintian systemd man-db adduser util-linux procps python3 ccache
  clang-format-16 clang-tidy-16
)
if [[ "${1:-}" == fuzz ]]; then
  packages+=(clang-16 libclang-rt-16-dev)
fi
if [[ "${1:-}" == bench ]]; then
  packages+=(wrk nginx-light linux-perf liburing-dev)
fi
if [[ "${1:-}" == stress ]]; then
  packages+=(wrk slowhttptest testssl.sh zzuf util-linux procps jq)
fi

missing=()
for p in "${packages[@]}"; do
  # Node.js builds from other sources ship npm inside their nodejs package.
  [[ "$p" == npm ]] && command -v npm >/dev/null && continue
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi

# The Swagger UI files embedded into the binary and the document validator of
# the tests, exactly as package-lock.json pins them; reinstalled when the lock
# file changes. Install scripts stay off: none of these packages needs one.
ui="$(cd "$(dirname "$0")/.." && pwd)/src/docs/ui"
stamp="$ui/node_modules/.apigw-lock.sha256"
lock_sum=$(sha256sum "$ui/package-lock.json" | cut -d' ' -f1)
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_sum" ]]; then
  echo "installing npm packages in src/docs/ui"
  (cd "$ui" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
  echo "$lock_sum" >"$stamp"
fi
