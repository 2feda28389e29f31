#!/usr/bin/env bash
# The main job: builds the release programs into build-release/, makes a self-extracting
# file of the files in demo/ (module, English texts, settings and the archive in one step,
# with the macro target folder %Temp%\vlr-demo), lists it, runs it silently and shows what
# it extracted.
#
# scripts/demo.sh --dialog makes the same file without the silent setting (with an intro
# box and the overwrite option) and runs it in this terminal: the main dialog, the folder
# to change, the progress bar and the result's box, as a user sees them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dialog=0
if [ "${1:-}" = "--dialog" ]; then
  dialog=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--dialog]" >&2
  exit 2
fi
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build-release Release -DVLR_BUILD_TESTS=OFF -DVLR_BUILD_BENCH=OFF

bin="$root/build-release"
work="$bin/demo"
rm -rf "$work"
mkdir -p "$work/temp"
sfx="$work/demo-setup"

if [ "$dialog" -eq 1 ]; then
  if ! [ -t 0 ] || ! [ -t 1 ]; then
    echo "demo --dialog: run it in a terminal, the dialogs are drawn there" >&2
    exit 2
  fi
  sfx="$work/demo-dialog"
  echo "== making $sfx from $root/demo (ordinary mode: the dialogs)"
  "$bin/vlr" a --sfx --lang "$root/lang/en.ini" --target '%Temp%\vlr-demo' --overwrite \
    --intro-text "This demo shows the dialogs of a self-extracting file. Change the target folder (type it, or press Tab and Enter on ... to browse), then press Enter to extract." \
    --about "vlr demo" -- --times -C "$root/demo" "$sfx" .
  echo "== starting it: Tab moves, Enter extracts, Escape cancels, Alt+letter presses a button"
  sleep 2
  set +e
  (cd "$work" && TMPDIR="$work/temp" ./demo-dialog)
  code=$?
  set -e
  echo "== the module ended with exit code $code (0 done or cancelled at once, 9 stopped)"
  echo "files below $work/temp (the default target is $work/temp/vlr-demo):"
  (cd "$work/temp" && find . -type f -print | sort | sed 's/^/  /')
  exit 0
fi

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

# The same file where nothing but the C library is: a root holding only the file, the
# loader and the libraries ldd lists for it, and an empty /tmp.
echo "== running it in a bare root ($work/root): ldd lists"
ldd "$sfx"
set +e
"$root/scripts/bare_root.sh" "$work/root" "$sfx"
code=$?
set -e
if [ "$code" -eq 77 ]; then
  echo "(skipped: this machine allows neither chroot nor a user namespace)"
elif [ "$code" -ne 0 ]; then
  echo "the module ended with exit code $code in the bare root" >&2
  exit 1
else
  diff -r "$root/demo" "$work/root/tmp/vlr-demo" && echo "(extracted there, identical to demo/)"
fi

# The Windows module from the same tree, when the build found mingw-w64: the same files as
# demo-setup.exe, run silently under Wine when it is installed.
if [ -f "$bin/vlrsfx.exe" ]; then
  win="$work/demo-setup.exe"
  echo "== making $win (the Windows module, vlr a --sfx --module win32)"
  "$bin/vlr" a --sfx --module win32 --lang "$root/lang/en.ini" --silent \
    --target "Z:${work//\//\\}\\win-out" -- --times -C "$root/demo" "$win" .
  ls -l "$win"
  if command -v wine >/dev/null; then
    echo "== running it silently under Wine (prefix $bin/wineprefix)"
    set +e
    WINEPREFIX="$bin/wineprefix" WINEDEBUG=-all timeout 120 wine "$win"
    code=$?
    set -e
    echo "== the Windows module ended with exit code $code"
    [ "$code" -eq 0 ] && diff -r "$root/demo" "$work/win-out" && echo "(identical to demo/)"
  else
    echo "(wine is not installed: not run)"
  fi
fi
