#!/usr/bin/env bash
# Makes the kernel and initramfs of the kernel lane from Debian's own packages, without
# installing a kernel on this machine: the current 6.1 image that linux-image-amd64 depends on
# and busybox-static are downloaded with apt-get and unpacked with dpkg-deb. The kernel is the
# ELF inside the bzImage (booted through its PVH entry, which saves its decompression under
# emulation); the initramfs holds busybox, the modules the lane needs with their dependencies,
# and tests/kernel/init.
#   image.sh OUT_DIR      leaves OUT_DIR/vmlinux and OUT_DIR/initramfs.gz; prints the version
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
fail() { echo "image.sh: $*" >&2; exit 1; }

# The kernel package that linux-image-amd64 depends on now. apt's lists may be missing or
# older than the archive (a download then fails): they are refreshed once and asked again.
resolve() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}
refresh_lists() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q >"$out/apt-update.log" 2>&1 || true
}
package=$(resolve)
[ -n "$package" ] || { refresh_lists; package=$(resolve); }
[ -n "$package" ] || fail "cannot resolve linux-image-amd64 through apt (see $out/apt-update.log)"
release=${package#linux-image-}
stamp="$out/$release.stamp"
if [ -f "$stamp" ] && [ -f "$out/vmlinux" ] && [ -f "$out/initramfs.gz" ] &&
   [ "$stamp" -nt "$here/init" ] && [ "$stamp" -nt "$0" ]; then
  echo "$release"
  exit 0
fi

work="$out/unpack"
rm -rf "$work"
mkdir -p "$work/debs"
download() {
  (cd "$work/debs" && apt-get download "$package" busybox-static) >"$work/download.log" 2>&1
}
if ! download; then
  refresh_lists
  package=$(resolve)
  release=${package#linux-image-}
  stamp="$out/$release.stamp"
  download || { cat "$work/download.log" >&2; fail "apt-get download $package busybox-static failed"; }
fi
dpkg-deb -x "$work"/debs/linux-image-*.deb "$work/kernel"
dpkg-deb -x "$work"/debs/busybox-static_*.deb "$work/busybox"

# The uncompressed kernel: the xz stream inside the bzImage.
bzimage="$work/kernel/boot/vmlinuz-$release"
offset=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(b"\xfd7zXZ\x00"))' "$bzimage")
[ "$offset" -ge 0 ] || offset=
[ -n "$offset" ] || fail "no xz stream in $bzimage"
tail -c +"$((offset + 1))" "$bzimage" | xz -dc 2>/dev/null >"$work/vmlinux" || true
file -b "$work/vmlinux" | grep -q '^ELF 64-bit' || fail "the kernel inside $bzimage is no ELF"

# The initramfs.
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,newroot,lib/modules}
cp "$work/busybox/bin/busybox" "$root/bin/busybox"
cp "$here/init" "$root/init"
chmod 755 "$root/init"
modules="$work/kernel/lib/modules/$release"
depmod -b "$work/kernel" "$release"
wanted=(virtio_pci 9pnet_virtio 9p can can_raw can_dev vcan slcan sja1000 kvaser_pci)
: >"$root/modules.order"
declare -A copied=()
add_module() {  # add_module NAME: the module and what it depends on, dependencies first
  local name=$1 path deps dep
  path=$(modinfo -b "$work/kernel" -k "$release" -n "$name") || fail "no module $name"
  [ -n "${copied[$path]:-}" ] && return 0
  deps=$(modinfo -b "$work/kernel" -k "$release" -F depends "$name" | tr ',' ' ')
  for dep in $deps; do add_module "$dep"; done
  copied[$path]=1
  cp "$path" "$root/lib/modules/"
  echo "${path##*/}" >>"$root/modules.order"
}
for m in "${wanted[@]}"; do add_module "$m"; done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

mv "$work/vmlinux" "$out/vmlinux"
mv "$work/initramfs.gz" "$out/initramfs.gz"
rm -rf "$work" "$out"/*.stamp
touch "$stamp"
echo "$release"
