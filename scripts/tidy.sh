#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over C++ sources of a configured build tree.
#   scripts/tidy.sh BUILD_DIR            the sources the last commit changed
#                                        (a changed header brings its .cpp)
#   scripts/tidy.sh BUILD_DIR --all      every source of the build
#   scripts/tidy.sh BUILD_DIR FILE...    those sources
# The build tree must have been built (generated headers) and configured with
# g++: clang is told the standard and the feature macro libstdc++ 12 wants.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:?usage: scripts/tidy.sh BUILD_DIR [--all | FILE...]}
shift
[[ -f "$build/compile_commands.json" ]] || { echo "$build/compile_commands.json: missing; configure the build first" >&2; exit 1; }

if [[ "${1:-}" == --all ]]; then
  files=("$root/(src|tests|tools|bench)/")
elif [[ $# -gt 0 ]]; then
  files=("$@")
else
  if ! git rev-parse -q --verify HEAD~1 >/dev/null; then
    echo "tidy: no parent commit to compare with; checking every source"
    files=("$root/(src|tests|tools|bench)/")
  else
    mapfile -t changed < <(git diff --name-only --diff-filter=d HEAD~1 HEAD -- '*.cpp' '*.hpp' ':!:fuzz/**')
    files=()
    for f in "${changed[@]}"; do
      [[ "$f" == *.hpp ]] && f="${f%.hpp}.cpp"
      [[ -f "$f" ]] && grep -q "\"file\": \"$root/$f\"" "$build/compile_commands.json" && files+=("$root/$f")
    done
    if [[ ${#files[@]} -eq 0 ]]; then
      echo "tidy: the last commit changed no source of the build"
      exit 0
    fi
  fi
fi

echo "tidy: ${#files[@]} source set(s)"
rc=0
out=$(run-clang-tidy-16 -quiet -p "$build" -j "$(nproc)" \
  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  -extra-arg=-Wno-unknown-warning-option "${files[@]}" 2>&1) || rc=$?
# Only the findings: the tool also prints each command and a count of the
# warnings it hid in system headers.
grep -vE '^(clang-tidy-16 |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Enabled checks:|$)' <<<"$out" || true
if [[ $rc -ne 0 ]]; then
  echo "tidy: findings above (.clang-tidy)" >&2
  exit 1
fi
