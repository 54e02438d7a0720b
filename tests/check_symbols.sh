#!/usr/bin/env bash
# The shared library exports exactly the thirteen lyraEnc functions.
set -euo pipefail
expected="lyraEncCheckFirst lyraEncCheckNext lyraEncCheckSettings lyraEncChkSettings lyraEncDefaults lyraEncDone lyraEncFree lyraEncGetLastErrString lyraEncInit lyraEncNew lyraEncPutBytes lyraEncSetParam lyraEncVersion"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | grep -v '^_\|^$' | sort | tr '\n' ' ' | sed 's/ $//')
# Symbols of the C++ runtime statically pulled in would show up here too.
all=$(nm -D --defined-only "$1" | awk '$2 ~ /[TDBRVW]/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ] || [ "$all" != "$expected" ]; then
  echo "exported: $all"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $actual"
