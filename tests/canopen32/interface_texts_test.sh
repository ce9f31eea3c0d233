#!/bin/bash
# The codes and texts of the driver library's C interface against the committed table
# (interface_texts.txt). A difference fails and is shown; where a change is meant, write the
# table anew with: interface_texts >tests/canopen32/interface_texts.txt
#   interface_texts_test.sh INTERFACE_TEXTS_PROGRAM TABLE
set -u
program=$1 table=$2
got=$(mktemp)
trap 'rm -f "$got"' EXIT
"$program" >"$got" || { echo "FAIL: $program ended with $?"; exit 1; }
if ! diff -u "$table" "$got"; then
  echo "FAIL: the codes or texts of the C interface differ from $table (above: - committed, + now)"
  exit 1
fi
echo "PASS: $(wc -l <"$got") codes with their texts, as committed"
