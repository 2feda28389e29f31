#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets with our own writers: archives from `vlr a`
# with every method, several levels and dictionaries, each filter, encryption, header
# encryption, signing, volumes and self-extracting files; data blocks from `vlr sfx`; and
# the packed streams cut out of those archives (fuzz_stream_seeds). Small inputs, a few KiB.
#
#   tests/fuzz/make_seeds.sh BUILD-DIR OUTPUT-DIR
#
# BUILD-DIR holds vlr (any build) and fuzz_stream_seeds (the fuzz build); OUTPUT-DIR gets
# archive/, lz20_stream/, sample20_stream/ and data_block/. Encrypted seeds use the
# password "fuzz", the one the archive target answers with.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
vlr="$build/vlr"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/archive" "$out/lz20_stream" "$out/sample20_stream" "$out/data_block" "$work/in/sub" "$work/big" "$work/raw"

# Inputs: text, repetitive binary with x86 CALL bytes, a small PCM wave and a 24-bit bitmap.
python3 - "$work/in" <<'PY'
import struct, sys, math, random
d = sys.argv[1]
random.seed(7)
text = "".join("line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(60))
open(d + "/a.txt", "w").write(text)
open(d + "/sub/b.txt", "w").write(text[::3] * 2)
code = bytearray(b"\x7fELF\x01\x01\x01" + bytes(57))
for i in range(600):
    code += b"\x55\x89\xe5\xe8" + struct.pack("<i", random.randint(-4000, 4000)) + b"\x5d\xc3"
open(d + "/prog.bin", "wb").write(code)
samples = b"".join(struct.pack("<hh", int(8000 * math.sin(i / 9)), int(6000 * math.cos(i / 7)))
                   for i in range(700))
wav = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " + struct.pack(
    "<IHHIIHH", 16, 1, 2, 8000, 32000, 4, 16) + b"data" + struct.pack("<I", len(samples)) + samples
open(d + "/tone.wav", "wb").write(wav)
mono8 = bytes(int(128 + 100 * math.sin(i / 5) + random.randint(-3, 3)) & 255 for i in range(1500))
wav8 = b"RIFF" + struct.pack("<I", 36 + len(mono8)) + b"WAVEfmt " + struct.pack(
    "<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", len(mono8)) + mono8
open(d + "/tone8.wav", "wb").write(wav8)
w, h = 24, 16
row = (w * 3 + 3) & ~3
pixels = b"".join(bytes([(x * 9) & 255, (y * 13) & 255, (x + y) * 5 & 255]) * 1 for y in range(h)
                  for x in range(w))
rows = b"".join(pixels[y * w * 3:(y + 1) * w * 3] + bytes(row - w * 3) for y in range(h))
bmp = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) + struct.pack(
    "<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0) + rows
open(d + "/pic.bmp", "wb").write(bmp)
open(d + "/empty.dat", "wb").write(b"")
# Packed streams longer than the bit reader's 16 KiB buffer (refills, the simple loop near
# the buffer's end): letters with little repetition, in a folder of their own.
big = "".join(random.choice("abcdefghijklmnopqrstuvwxyz \n") for _ in range(48000))
open(d + "/../big/letters.txt", "w").write(big)
PY
printf 'fuzz\n' > "$work/password"

n=0
# vlr a with the given options over the inputs; the archive (its volumes joined by the
# separator the archive target splits at) becomes one seed.
archive() {
  local name="$work/raw/s$n.vlr"
  n=$((n + 1))
  "$vlr" a -q -C "${base:-$work/in}" "$@" "$name" . >/dev/null
  local seed="$out/archive/$(basename "$name")"
  cat "$name" > "$seed"
  for v in "${name%.vlr}".[0-9][0-9][0-9]; do
    [ -e "$v" ] || continue
    printf '\n--vlr-volume--\n' >> "$seed"
    cat "$v" >> "$seed"
  done
  # The target's two option bytes (extraction options, overwrite answer), varied from seed
  # to seed.
  printf "\\x$(printf %02x $(( (0x4F + n * 0x24) & 0xFF )))\\x$(printf %02x $(( n % 16 )))" >> "$seed"
}

for m in 0 1 2 3 4 5 6 7 9; do archive -m$m; done
archive -m5 --solid
for m in 1 9; do archive --method=7 -m$m; done
archive --method=7 --solid -m5
archive --method=7 --dictionary 0 --x86=on
archive --method=7 --delta=0,2
archive -m8 --solid --dictionary 0
for dict in 0 4 8 12 15; do archive -m3 --dictionary $dict; done
archive --x86=on
archive --x86=off --filters=auto
archive --delta=0,2
archive --delta=1,2,44
archive --delta=2,1
archive --rgb=24,54
archive --rgb=24,54,64,256,1
archive --media=16,2,2
archive --media=8,1,1,3
archive --samples=on
archive --samples=on --solid
archive --times --comment "archive comment" --entry-comment "a.txt=entry comment"
archive --comment "utf16 comment" --comment-encoding utf16
archive --comment-encoding oem --comment "oem"
archive --encrypt aes128 --password-file "$work/password"
archive --encrypt aes256 --password-file "$work/password" --solid
archive --encrypt aes256 --encrypt-headers --password-file "$work/password"
archive --volume-size 2k
archive --volume-size 1500 --solid -m1
base="$work/big" archive -m1
base="$work/big" archive -m5 --x86=on

# Signed: a signer issued by the development root key the programs are built with.
if "$vlr" key signer --root "$root/tests/fixtures/keys/dev-root.key" --name "Fuzz Signer" \
     "$work/signer" >/dev/null 2>&1; then
  archive --sign "$work/signer.key"
  archive --sign "$work/signer.key" --hash md5 --encrypt-headers --encrypt aes128 \
    --password-file "$work/password"
fi

# Self-extracting files: a small stand-in module keeps the seeds small (the archive is
# searched for in the first 256 KiB either way).
head -c 3000 /dev/urandom > "$work/module"
archive --sfx --lang "$root/lang/en.ini" --module "$work/module" -- -m2
archive --sfx --lang "$root/lang/de.ini" --module "$work/module" --silent --target "%Temp%\\x" -- -m0

# Data blocks: vlr sfx with an empty module, so that the block starts at byte 50000; the
# target puts its input there itself.
: > "$work/empty-module"
k=0
block() {
  "$vlr" sfx --module "$work/empty-module" "$@" "$work/raw/b$k.exe" >/dev/null
  tail -c +50001 "$work/raw/b$k.exe" > "$out/data_block/b$k"
  k=$((k + 1))
}
block --lang "$root/lang/en.ini"
block --lang "$root/lang/de.ini" --mode 2 --mode2-command "setup.exe|/q" --mode2-command2 x
block --lang "$root/lang/en.ini" --intro-text "Hello\\nthere" --intro-style 1 --about "About" \
  --target "%Programs%\\App" --run "run.exe|-a -b" --overwrite
block --lang "$root/lang/en.ini" --silent --target "%AppData%"

"$build/fuzz_stream_seeds" "$out/lz20_stream" "$work"/raw/s*.vlr
"$build/fuzz_stream_seeds" --method 5 "$out/sample20_stream" "$work"/raw/s*.vlr
echo "seeds: $(ls "$out/archive" | wc -l) archives, $(ls "$out/data_block" | wc -l) data blocks," \
     "$(ls "$out/lz20_stream" | wc -l) streams, $(ls "$out/sample20_stream" | wc -l) sample streams"
