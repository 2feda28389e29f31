#!/usr/bin/env bash
# Runs a program inside a nearly empty root: a folder holding only the program, the dynamic
# loader and the libraries `ldd` lists for it (copied from this machine to the same paths),
# and an empty /tmp. No /proc, no /dev, no locale or converter data, no shell.
#
#   scripts/bare_root.sh ROOT PROGRAM [NAME=VALUE...]
#
# ROOT is made afresh; the program runs as /NAME-OF-PROGRAM with only TMPDIR=/tmp and the
# given variables in its environment, and this script ends with its exit code. It uses
# chroot when run as root, otherwise unshare with a user namespace; where neither is
# allowed it says so and ends with 77.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 ROOT PROGRAM [NAME=VALUE...]" >&2; exit 2; }
root=$1
program=$2
shift 2
name=$(basename "$program")

rm -rf "$root"
mkdir -p "$root/tmp"
cp "$program" "$root/$name"
# Every path ldd shows, the loader included (the vDSO has none).
ldd "$program" | grep -o '/[^ ]*' | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done

if [ "$(id -u)" -eq 0 ] && chroot / true 2>/dev/null; then
  enter=("$(command -v chroot)" "$root")
elif unshare --map-root-user true 2>/dev/null; then
  enter=("$(command -v unshare)" --map-root-user --root="$root")
else
  echo "bare_root: neither chroot nor a user namespace is allowed here" >&2
  exit 77
fi
exec env -i TMPDIR=/tmp "$@" "${enter[@]}" "/$name"
