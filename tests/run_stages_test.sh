#!/usr/bin/env bash
# ./run test's stages: a stage that fails, by a command failing under set -e, by an exit, or by
# `grep -c` counting nothing, ends only itself. Every later stage runs, the summary names each
# stage with what it said, the closing total adds up the counts (a failed stage without counts
# is one failure), and the run's status is 1.
#   run_stages_test.sh CHECKOUT
set -euo pipefail
# shellcheck source=run
source "$1/run"  # sourced, it only defines its functions
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

counts() { stage_says "7 passed, 0 failed"; }
fails_under_errexit() {
  false
  touch "$work/after false"
}
counts_nothing() {
  local found
  found=$(grep -c 'no such line' /dev/null)
  stage_says "$found passed, 0 failed"
}
exits_with_counts() {
  stage_says "2 passed, 1 failed"
  exit 3
}
later() {
  touch "$work/later ran"
  stage_says "1 passed, 0 failed"
}
stage one counts
stage two fails_under_errexit
stage three counts_nothing
stage four exits_with_counts
stage five later

[ -f "$work/later ran" ] || fail "the stage after the failing ones did not run"
[ ! -f "$work/after false" ] || fail "a stage went on after a failing command"
expected=("one: 7 passed, 0 failed" "two: FAILED (exit 1)" "three: FAILED (exit 1)"
          "four: FAILED (exit 3): 2 passed, 1 failed" "five: 1 passed, 0 failed")
[ "$(printf '%s\n' "${summaries[@]}")" = "$(printf '%s\n' "${expected[@]}")" ] ||
  fail "summary: $(printf '%s | ' "${summaries[@]}")"
[ "$passed_total $failed_total" = "10 3" ] ||
  fail "total: $passed_total passed, $failed_total failed (expected 10 passed, 3 failed)"
[ "$failed" = 1 ] || fail "the run's status would be 0"
echo PASS
