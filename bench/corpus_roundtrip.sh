#!/usr/bin/env bash
# Round trip of the benchmark corpus through the built programs, as a user would run them:
# for every level (-m0 stores, -m1 .. -m9 compress) and a few option sets, `vlr a` packs
# the whole corpus, `vlr t` tests it, `vlr x` extracts it and a silent self-extracting file
# (the module's head from `vlr sfx` followed by the same archive) extracts it again; both
# results are compared with the originals byte for byte. Prints one line per run with the
# packed size and the seconds each step took. A developer check, not a test: the corpus is
# not part of the tree.
#
#   bench/corpus_roundtrip.sh [BUILD-DIR] [CORPUS-DIR]     (defaults: build-rel, $VLR_CORPUS,
#                                                          else ../shared/corpus)
#   LEVELS="1 5 9" bench/corpus_roundtrip.sh ...           (a subset of the levels)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build-rel}" && pwd)
corpus=${2:-${VLR_CORPUS:-}}
if [ -z "$corpus" ]; then  # beside the tree, or beside the folder of worktrees
  corpus=$root/../shared/corpus
  [ -d "$corpus" ] || corpus=$root/../../shared/corpus
fi
corpus=$(cd "$corpus" && pwd)
levels=${LEVELS:-"0 1 2 3 4 5 6 7 8 9"}
vlr="$bin/vlr"
[ -x "$vlr" ] && [ -x "$bin/vlrsfx" ] || { echo "no vlr and vlrsfx in $bin" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vlr-roundtrip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
find "$corpus" -maxdepth 1 -type f -exec cp {} "$work/src/" \;
total=$(du -cb "$work"/src/* | tail -1 | cut -f1)
echo "corpus: $(ls "$work/src" | wc -l) files, $total bytes"

"$vlr" sfx --lang "$root/lang/en.ini" --silent --target '%Temp%\out' "$work/head" >/dev/null

failures=0
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

run() {  # run NAME OPTIONS...
  local name=$1; shift
  local arc="$work/$name.vlr" out="$work/out-$name" tmp="$work/tmp-$name"
  local t0 t1 t2 t3 tm t4 ok=ok packed
  t0=$(now)
  "$vlr" a -q "$@" -C "$work/src" "$arc" . >/dev/null
  t1=$(now)
  packed=$(cat "$work/$name".* | wc -c)  # every volume
  "$vlr" t "$arc" >/dev/null || ok="vlr t failed"
  t2=$(now)
  "$vlr" x -q -o "$out" "$arc" >/dev/null || ok="vlr x failed"
  t3=$(now)
  [ "$ok" != ok ] || diff -rq "$work/src" "$out" >/dev/null || ok="vlr x output differs"
  mkdir -p "$tmp"
  if [ -n "${SPLIT:-}" ]; then
    # Split archives: the tool writes the self-extracting first volume and its followers.
    "$vlr" a -q --sfx --lang "$root/lang/en.ini" --silent --target '%Temp%\out' -- \
      "$@" -C "$work/src" "$work/$name-setup" . >/dev/null
  else
    cat "$work/head" "$arc" >"$work/$name-setup"
    chmod +x "$work/$name-setup"
  fi
  local code=0
  tm=$(now)
  (cd "$work" && TMPDIR="$tmp" "./$name-setup") || code=$?
  [ "$code" -eq 0 ] || [ "$ok" != ok ] || ok="module ended with $code"
  t4=$(now)
  [ "$ok" != ok ] || diff -rq "$work/src" "$tmp/out" >/dev/null || ok="module output differs"
  printf '%-14s %10s bytes %6.3f | a %6ss  t %5ss  x %5ss  module %5ss | %s\n' "$name" \
    "$packed" "$(awk -v p="$packed" -v t="$total" 'BEGIN{print p/t}')" \
    "$(secs "$t0" "$t1")" "$(secs "$t1" "$t2")" "$(secs "$t2" "$t3")" "$(secs "$tm" "$t4")" "$ok"
  [ "$ok" = ok ] || failures=$((failures + 1))
  rm -rf "$work/$name".* "$work/$name-setup"* "$out" "$tmp"
}

for l in $levels; do run "m$l" "-m$l"; done
run "m5-filters" -m5 --filters=auto
run "m9-filters" -m9 --filters=auto
run "m5-solid" -m5 --solid
run "m1-dict0" -m1 --dictionary 0
SPLIT=1 run "m5-volumes" -m5 --volume-size 8m
run "r9-filters" --method=7 -m9 --filters=auto
run "r3-solid" --method=7 -m3 --solid
if [ "$failures" -ne 0 ]; then
  echo "$failures run(s) failed" >&2
  exit 1
fi
echo "every run extracted the corpus byte for byte"
