#!/usr/bin/env bash
# The package's maintainer scripts as dpkg runs them, on a copy of the link helper in a scratch
# directory (the scripts' helper= line pointed there), with the real setcap/getcap and a
# dpkg-statoverride stand-in that, like the real one with --update, changes owner and mode at
# once (which clears a file's capabilities):
# - postinst configure gives the helper its group and CAP_NET_ADMIN;
# - an administrator who follows postinst's own comment to give it another group keeps the
#   capability;
# - prerm (remove, upgrade, deconfigure) takes the capability away, also from a hard link made
#   earlier; postinst abort-upgrade gives it back.
# Needs root (chown, setcap); exits 77 (skipped) without.
#   maintainer_scripts_test.sh CONTROL_DIR
set -euo pipefail
control=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then echo "skipped: needs root for chown and setcap"; exit 77; fi
command -v setcap >/dev/null && command -v getcap >/dev/null ||
  { echo "skipped: no setcap/getcap (libcap2-bin)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/libexec"
helper=$work/libexec/canlink
printf '#!/bin/sh\nexit 0\n' >"$helper"
chmod 0755 "$helper"
for script in postinst prerm; do
  [ -f "$control/$script" ] || fail "no $script in $control"
  sed "s|^helper=.*|helper=$helper|" "$control/$script" >"$work/$script"
  grep -qx "helper=$helper" "$work/$script" || fail "$script has no helper= line"
done
cat >"$work/bin/dpkg-statoverride" <<STUB
#!/bin/sh
# dpkg-statoverride as far as the scripts use it; its database is one file per path.
db=$work/statoverride
mkdir -p "\$db"
key=\$(echo "\$*" | sed 's|.* ||; s|/|_|g')
case "\$1" in
  --list) [ -f "\$db/\$key" ] && cat "\$db/\$key" ;;
  --remove) rm -f "\$db/\$key" ;;
  --update)
    [ "\$2" = --add ] || exit 2
    echo "\$3 \$4 \$5 \$6" >"\$db/\$key"
    chown "\$3:\$4" "\$6" && chmod "\$5" "\$6" ;;
  *) exit 2 ;;
esac
STUB
chmod 0755 "$work/bin/dpkg-statoverride"
export PATH=$work/bin:$PATH
has_cap() { getcap "$1" | grep -q cap_net_admin; }

echo "== postinst configure"
sh "$work/postinst" configure
[ "$(stat -c '%U:%G %a' "$helper")" = "root:dialout 750" ] ||
  fail "helper is $(stat -c '%U:%G %a' "$helper")"
has_cap "$helper" || fail "postinst configure gave no capability"

echo "== another group, as postinst's comment says"
commands=$(sed -n '/runs both commands:/,/^# *$/p' "$control/postinst" | sed -n 's/^#   //p')
[ -n "$commands" ] || fail "postinst's comment names no commands"
echo "$commands"
groupadd -f rqtestgroup 2>/dev/null || true
getent group rqtestgroup >/dev/null || { echo "skipped: cannot add a group"; exit 77; }
while IFS= read -r line; do
  line=${line//GROUP/rqtestgroup}
  line=${line//@RQ_LINK_HELPER@/$helper}
  line=${line//\/usr\/libexec\/rq730calib\/canlink/$helper}
  sh -c "$line" || fail "the comment's command failed: $line"
done <<<"$commands"
groupdel rqtestgroup 2>/dev/null || true
[ "$(stat -c '%a' "$helper")" = 750 ] || fail "helper mode $(stat -c '%a' "$helper")"
has_cap "$helper" || fail "after the comment's commands the helper has no capability"

echo "== prerm"
for action in remove upgrade deconfigure; do
  sh "$work/postinst" configure
  has_cap "$helper" || fail "postinst configure gave no capability"
  ln "$helper" "$work/hardlink"
  sh "$work/prerm" "$action"
  has_cap "$helper" && fail "prerm $action left the capability on the helper"
  has_cap "$work/hardlink" && fail "prerm $action left the capability on a hard link"
  rm -f "$work/hardlink"
done
sh "$work/prerm" remove || fail "prerm fails on a helper without capability"

echo "== postinst abort-upgrade"
sh "$work/postinst" abort-upgrade 1.0
has_cap "$helper" || fail "postinst abort-upgrade gave no capability back"
echo "PASS"
