#!/usr/bin/env bash
# Lays out every C++ file of the repository by .clang-format.
#   scripts/format.sh          rewrites the files in place
#   scripts/format.sh --check  changes nothing; lists each file that differs and fails
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' ':!:src/docs/ui/**')
if [[ "${1:-}" == --check ]]; then
  if ! out=$(clang-format-16 --dry-run -Werror "${files[@]}" 2>&1); then
    grep -oE '^[^: ]+\.(cpp|hpp|h):' <<<"$out" | sort -u | sed 's/:$//; s/$/: differs from .clang-format (scripts\/format.sh lays it out)/' >&2 ||
      echo "$out" >&2
    exit 1
  fi
  exit 0
fi
clang-format-16 -i "${files[@]}"
