#!/usr/bin/env bash
# Lays out the project's C and C++ sources by .clang-format with clang-format
# 14 (Debian 12's, which scripts/deps.sh installs; other versions lay out the
# same file differently). Tables are fenced with "clang-format off/on".
#
#   scripts/format.sh           rewrites every file in place
#   scripts/format.sh --check   changes nothing; fails, naming the lines,
#                               where a file is not laid out so
#   scripts/format.sh FILE...   (either form) only the files named
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null || { echo "format.sh needs $format (scripts/deps.sh installs it)" >&2; exit 1; }
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
fi
if [ $check -eq 1 ]; then
  exec "$format" --dry-run -Werror "${files[@]}"
fi
exec "$format" -i "${files[@]}"
