#!/usr/bin/env bash
# The Debian package, as a user gets it: built with cpack from this build tree, unpacked into a
# scratch root, every installed program and library resolving its libraries from the package
# itself (no LD_LIBRARY_PATH), lintian without errors or hardening tags, the driver library
# usable through its pkg-config file, and the installed RQ730Calib against the installed canhub
# and rq730sim until the X clipboard holds the simulated weight, its panel drawn in the font the
# package recommends.
#   installed_package_test.sh BUILD_DIR
set -euo pipefail
build=$1
# shellcheck source=tools/sim_start.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/sim_start.sh"
make_work_dir
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/rq730calib_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libqt6widgets6* && $depends == *libc6* ]] || fail "dependencies not found by dpkg-shlibdeps"
# The panel's font: Liberation Sans has Arial's metrics, which the panel is laid out for.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[[ $recommends == *fonts-liberation2* ]] || fail "the package does not recommend fonts-liberation2"

echo "== lintian"
# Info tags too (-I): among them are the hardening tags of binaries built without Debian's
# hardening flags (hardening-no-fortify-functions, hardening-no-bindnow, ...).
status=0
lintian -I --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
[ "$status" -eq 0 ] || fail "lintian reports errors"
if grep -E '^[A-Z]: [^ ]+: hardening-no-' "$work/lintian.log"; then
  fail "binaries built without hardening"
fi

echo "== unpack"
root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in RQ730Calib canhub rq730sim cotool canmonitor; do
  [ -x "$root/usr/bin/$program" ] || fail "$program not installed"
  "$root/usr/bin/$program" --version | grep -qx "$program $version" || fail "$program --version"
  "$root/usr/bin/$program" --help >/dev/null || fail "$program --help"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
  grep -q "complete -F [^ ]* $program\$" "$root/usr/share/bash-completion/completions/$program" ||
    fail "no shell completion for $program"
done
eds=$root/usr/share/rq730calib/rq730.eds
[ -f "$eds" ] || fail "the module's EDS is not at /usr/share/rq730calib/rq730.eds"
"$root/usr/bin/rq730sim" --write-eds - | cmp -s - "$eds" ||
  fail "the shipped EDS is not what the installed rq730sim writes"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metainfo"
# Each menu entry is valid, starts an installed program and has its icon.
for entry in rq730calib rq730calib-canmonitor; do
  desktop=$root/usr/share/applications/$entry.desktop
  desktop-file-validate "$desktop" || fail "desktop entry $entry"
  exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$root/usr/bin/$exec_line" ] || fail "$entry starts '$exec_line', which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
done
while IFS= read -r -d '' file; do
  file -b "$file" | grep -q '^ELF' || continue
  if env -u LD_LIBRARY_PATH ldd "$file" | grep 'not found'; then fail "$file: libraries not found"; fi
done < <(find "$root" -type f -print0)

echo "== privileges"
# The link helper is the one file that gets a privilege (CAP_NET_ADMIN, from postinst): it links
# no Qt and loads nothing relative to itself. No file of the package is set-uid or set-gid.
helper=$root/usr/libexec/rq730calib/canlink
[ -x "$helper" ] || fail "no link helper at /usr/libexec/rq730calib/canlink"
env -u LD_LIBRARY_PATH ldd "$helper" | grep -qi 'qt' && fail "the link helper links Qt"
readelf -d "$helper" | grep -qE 'RPATH|RUNPATH' && fail "the link helper has an RPATH"
[ -z "$(find "$root" -perm /6000)" ] || fail "set-uid or set-gid files: $(find "$root" -perm /6000)"
dpkg-deb -e "$deb" "$work/control"
grep -qx 'helper=/usr/libexec/rq730calib/canlink' "$work/control/postinst" &&
  grep -q 'dpkg-statoverride --update --add root dialout 0750 "$helper"' "$work/control/postinst" &&
  grep -q 'setcap cap_net_admin+ep "$helper"' "$work/control/postinst" ||
  fail "postinst does not give the helper its group and capability: $(cat "$work/control/postinst")"
# prerm takes the capability away before the helper goes (tests/dist/maintainer_scripts_test.sh
# runs the scripts).
grep -q 'setcap -r "$helper"' "$work/control/prerm" ||
  fail "prerm does not take the helper's capability away: $(cat "$work/control/prerm")"
sh -n "$work/control/postinst" && sh -n "$work/control/prerm" && sh -n "$work/control/postrm" ||
  fail "maintainer scripts"
cat "$work/control/postinst" "$work/control/prerm" "$work/control/postrm" | grep -v '^ *#' |
  grep -q ldconfig &&
  fail "a maintainer script calls ldconfig (the trigger does that)"
"$helper" lo up 2>"$work/helper.txt" && fail "the helper changed lo"
grep -q "lo is not a CAN interface" "$work/helper.txt" || fail "helper: $(cat "$work/helper.txt")"

echo "== pkg-config"
pc=$(find "$root" -name canopen32.pc)
[ -n "$pc" ] || fail "no canopen32.pc"
cat >"$work/probe.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "canopen.h"
int main(void) {
  const char *text = kcoGetText(KCO_INIT_OK);
  if (text == NULL || strlen(text) == 0) return 1;
  printf("%s\n", text);
  return 0;
}
C
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs canopen32)
libdir=$(dirname "$(dirname "$pc")")  # canopen32.pc lies in LIBDIR/pkgconfig
echo "pkg-config: $flags"
cc -std=c99 -Wall -Werror "$work/probe.c" $flags -Wl,-rpath,"$libdir" -o "$work/probe"
"$work/probe" || fail "kcoGetText through the installed library"

echo "== installed program against the installed virtual bus and simulated module"
bin="$root/usr/bin"
sim_start "$bin" "$work" 250 0 || fail "the installed canhub and rq730sim did not start"
url=$sim_url
# The shipped EDS names the installed module's objects for the installed cotool.
weight=$(env -u LD_LIBRARY_PATH "$bin/cotool" --eds "$eds" --channel "$url" \
  read 1 "Unrounded net weight") || fail "cotool --eds with the shipped EDS"
[ "$weight" = "Unrounded net weight (0x3004sub0, REAL32): 250 kg" ] ||
  fail "cotool read by name: $weight"

# An X server of our own (the first free display, written to fd 3), so that the clipboard can be
# read from outside the program.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=:$(head -n 1 "$work/display")

# Qt's font matching logs which family each font request got; the panel's bold digits (53 px at
# the start, 93 px for a weight) must come out in the recommended Liberation Sans.
env -u LD_LIBRARY_PATH CANOPEN32_CHANNELS="9=$url" QT_LOGGING_RULES="qt.text.font.match.debug=true" \
  "$bin/RQ730Calib" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
clip=""
for _ in $(seq 600); do
  clip=$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)
  [ "$clip" = 250 ] && break
  kill -0 "$app" 2>/dev/null || { cat "$work/app.log"; fail "RQ730Calib ended"; }
  sleep 0.1
done
[ "$clip" = 250 ] || { cat "$work/app.log"; fail "clipboard holds '$clip', not the weight 250"; }
echo "clipboard: $clip"
panel_fonts=$(awk '
  /QFontDatabasePrivate::match/ { family = ""; pixels = 0; weight = 0 }
  /^    family: / { family = $0; sub(/^    family: /, "", family); sub(/ \[.*$/, "", family) }
  /^    weight: / { weight = $2 + 0 }
  /^    pixelSize: / { pixels = $2 + 0 }
  /found a match/ && weight == 700 && pixels >= 53 { print pixels " px: " family }
' "$work/app.log" | sort -u)
echo "the panel's fonts: $(tr '\n' ' ' <<<"$panel_fonts")"
[ -n "$panel_fonts" ] || fail "no font match of the panel in Qt's log"
grep -v ': Liberation Sans$' <<<"$panel_fonts" &&
  fail "the panel is not drawn in Liberation Sans (package fonts-liberation2)"
echo "PASS"
