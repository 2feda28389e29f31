#!/usr/bin/env bash
# The main job: builds the release programs into build-release/, assembles a demo
# self-extracting file (the module, the English texts and the settings below; the files
# of demo/ are to follow as its archive) and runs it, showing what it did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build-release Release -DVLR_BUILD_TESTS=OFF -DVLR_BUILD_BENCH=OFF

bin="$root/build-release"
work="$bin/demo"
rm -rf "$work"
mkdir -p "$work"
sfx="$work/demo-setup"

echo "== assembling $sfx"
# No target folder: the module extracts next to the self-extracting file.
"$bin/vlr" sfx --lang "$root/lang/en.ini" \
  --intro-caption "Demo" --intro-text "This demo unpacks the files of demo/." \
  --overwrite "$sfx"
chmod +x "$sfx"
ls -l "$sfx"
echo "(the module's data block starts at byte $(( $(stat -c %s "$bin/vlrsfx") > 50000 ? $(stat -c %s "$bin/vlrsfx") : 50000 )))"

echo "== running $sfx"
set +e
(cd "$work" && ./demo-setup)
code=$?
set -e
echo "== the module ended with exit code $code"
case $code in
  0) echo "extracted:"; (cd "$work" && find . -path ./demo-setup -prune -o -type f -print | sort) ;;
  # No archive follows the data block yet, so the module reports that none was found.
  3) echo "(no archive was appended to the module, so it reported that none was found)" ;;
  *) echo "unexpected exit code" >&2; exit 1 ;;
esac
