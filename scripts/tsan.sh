#!/usr/bin/env bash
# Builds the thread-heavy test binaries with ThreadSanitizer and runs them;
# any reported race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(messaging_test auth_test invalidation_test log_test monitoring_test http_test gateway_test)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPIGW_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build build/tsan -j"$(nproc)" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
failed=()
for t in "${targets[@]}"; do
  echo "== $t"
  # In a process group of its own: a run stopped by a report leaves the
  # nats-server it started behind, which the group kill ends.
  setsid "build/tsan/tests/${t%_test}/$t" --gtest_brief=1 &
  pid=$!
  wait "$pid" || failed+=("$t")
  kill -- "-$pid" 2>/dev/null || true
done
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
