#!/usr/bin/env bash
# The main job: builds the release programs into build-release/, makes a self-extracting
# file of the files in demo/ (the module, the English texts, the settings below and the
# archive), runs it, and shows what it extracted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build-release Release -DVLR_BUILD_TESTS=OFF -DVLR_BUILD_BENCH=OFF

bin="$root/build-release"
work="$bin/demo"
rm -rf "$work"
mkdir -p "$work"
sfx="$work/demo-setup"

echo "== making $sfx from demo/"
# No target folder: the module extracts next to the self-extracting file.
"$bin/vlr" a -C "$root/demo" --sfx --lang "$root/lang/en.ini" \
  --intro-caption "Demo" --intro-text "This demo unpacks the files of demo/." --overwrite \
  -- "$sfx" .
chmod +x "$sfx"
ls -l "$sfx"
"$bin/vlr" l "$sfx"

echo "== running $sfx"
set +e
(cd "$work" && ./demo-setup)
code=$?
set -e
echo "== the module ended with exit code $code"
[ "$code" -eq 0 ] || exit 1
echo "extracted:"
(cd "$work" && find . -path ./demo-setup -prune -o -type f -print | sort)
while IFS= read -r f; do
  cmp -s "$root/demo/$f" "$work/$f" || { echo "$f differs from demo/$f" >&2; exit 1; }
done < <(cd "$root/demo" && find . -type f)
echo "every file matches demo/"
