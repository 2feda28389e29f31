#!/usr/bin/env bash
# The main job: builds the release programs into build-release/, makes a self-extracting
# file of the files in demo/ (module, English texts, settings and the archive in one step,
# with the macro target folder %Temp%\vlr-demo), lists it, runs it silently and shows what
# it extracted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build-release Release -DVLR_BUILD_TESTS=OFF -DVLR_BUILD_BENCH=OFF

bin="$root/build-release"
work="$bin/demo"
rm -rf "$work"
mkdir -p "$work/temp"
sfx="$work/demo-setup"

echo "== making $sfx from $root/demo"
"$bin/vlr" a --sfx --lang "$root/lang/en.ini" --silent --target '%Temp%\vlr-demo' -- \
  --times --comment "Demo files of the vlr project" -C "$root/demo" "$sfx" .
ls -l "$sfx"

echo "== what it holds"
"$bin/vlr" l "$sfx"

# The module's %Temp% is the temporary folder of the process: here one inside the demo.
echo "== running it silently (TMPDIR=$work/temp)"
set +e
(cd "$work" && TMPDIR="$work/temp" ./demo-setup)
code=$?
set -e
echo "== the module ended with exit code $code"
if [ "$code" -ne 0 ]; then
  echo "the demo failed" >&2
  exit 1
fi
echo "extracted into $work/temp/vlr-demo:"
(cd "$work/temp/vlr-demo" && find . -type f -print | sort | while read -r f; do
  printf '  %-24s %6s bytes\n' "$f" "$(stat -c %s "$f")"
done)
diff -r "$root/demo" "$work/temp/vlr-demo" && echo "(identical to demo/)"
