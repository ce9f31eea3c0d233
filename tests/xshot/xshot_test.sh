#!/usr/bin/env bash
# xshot FILE: a PNG of the screen at FILE; a link planted at FILE is not followed.
set -u
shot=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export XDG_RUNTIME_DIR=$dir
"$shot" "$dir/screen.png" 2> "$dir/err" || fail "a picture: exit code; $(cat "$dir/err")"
[ "$(head -c 4 "$dir/screen.png" | od -An -c | tr -d ' ')" = '211PNG' ] || fail "no PNG written"
echo precious > "$dir/target"
ln -s "$dir/target" "$dir/link.png"
"$shot" "$dir/link.png" 2> "$dir/err"; [ $? -eq 1 ] || fail "a link: exit code"
[ "$(cat "$dir/target")" = precious ] || fail "written through a link"
grep -q "cannot write $dir/link.png: " "$dir/err" || fail "a link: $(cat "$dir/err")"
exit 0
