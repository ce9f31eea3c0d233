#!/bin/bash
# The shell completion of the five programs, as bash-completion runs it: a table of command
# lines and what their last word completes to. The programs' options come from their --help,
# so the programs of this build are on PATH.
#   completion_test.sh BIN_DIR COMPLETION_FILE
# Exits 77 (skipped) where bash-completion is not installed.
set -u
bin=$1 script=$2
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export PATH="$bin:$PATH"
# shellcheck disable=SC1090
. "$framework"
# shellcheck disable=SC1090
. "$script"

# An EDS with two of the module's objects, for the index completion of cotool --eds.
printf '[FileInfo]\nFileName=t.eds\n\n[3004]\nParameterName=Weight\n\n[3104]\nParameterName=Unit\n\n[1018sub4]\nParameterName=Serial number\n' \
  >"$dir/t.eds"

# The sorted completions of the last word of LINE (a line that ends in a space completes an
# empty word), as the function bound to its command gives them.
completions() {
  local line=$1 function
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  function=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
  [ -n "$function" ] || { echo "(no completion for ${COMP_WORDS[0]})"; return; }
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" \
    2>/dev/null
  local sorted
  sorted=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  echo "${sorted//$'\n'/ }"
}

cd "$dir" || exit 1
status=0
while IFS='|' read -r line expected; do
  line=${line//EDS/$dir/t.eds}
  got=$(completions "$line")
  if [ "$got" = "$expected" ]; then
    echo "PASS '$line' -> $got"
  else
    echo "FAIL '$line' -> '$got', not '$expected'"
    status=1
  fi
done <<'CASES'
RQ730Calib --v|--version
RQ730Calib -platform w|wayland
canhub --re|--record --replay
canhub --record |t.eds
canhub --bus s|sim0
rq730sim --tpdo|--tpdo-count
rq730sim --channel loop|loopback://
canmonitor --hardware virt|virtual1 virtual2
canmonitor --rec|--receive
canmonitor --sig|--signals --signals-csv
cotool |dump listen nmt read scan write
cotool --ch|--channel
cotool --channel loopback://x s|scan
cotool --channel loopback://x nmt 1 res|reset resetcomm
cotool --hw 9 read 1 0x1000 0 u|u16 u32 u8
cotool --hw 9 read 1 0x3004 0 r|real32
cotool --hw 9 write 1 0x1017 0 |bool i16 i32 i8 real32 u16 u32 u8
cotool --hw 9 --eds EDS read 1 0x3004 t|text
cotool --hw 9 read 1 0x3004 r|
cotool --hw 9 --eds EDS read 1 0x3|0x3004 0x3104
cotool --eds EDS --hw 9 read |
CASES
exit "$status"
