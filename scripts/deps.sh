#!/usr/bin/env bash
# Installs what the build needs on Debian 12: a C++ compiler, CMake, Ninja, Python (it
# generates the code page and Blowfish tables), the static BearSSL and mbed TLS libraries
# (the module's cryptography), OpenSSL's libcrypto (the tool's, and the tests' reference) and
# GoogleTest, and tmux (the terminal the dialog tests drive the module in); xz, gzip, zlib,
# flac, zstd and 7z (for its zip context-model method) are the benchmarks' peers. As root it runs
# apt-get; otherwise it prints the line.
#
# Then, optionally, the Windows module's: mingw-w64 for i686 (the build makes vlrsfx.exe
# when it is there), Wine with its 32-bit part (the i386 architecture is added for it),
# Xvfb, xdotool and ImageMagick's import (the tests that run vlrsfx.exe and photograph its
# dialogs). A failure there is reported and
# leaves the rest alone: without these the build makes the Linux module only and the
# Wine tests skip. On a fresh Debian 12 this part takes about 95 s.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config python3 libbearssl-dev libmbedtls-dev libssl-dev
          libgtest-dev xz-utils gzip zlib1g-dev tmux flac zstd p7zip-full)
windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 libgnutls30:i386 xvfb
         xdotool imagemagick)
missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t need < <(missing "${packages[@]}")
mapfile -t need_windows < <(missing "${windows[@]}")
[ ${#need[@]} -eq 0 ] && [ ${#need_windows[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  if [ ${#need[@]} -gt 0 ]; then
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  echo "For the Windows module and its tests (optional):" >&2
  echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
  echo "  sudo apt-get install -y ${need_windows[*]}" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [ ${#need_windows[@]} -gt 0 ]; then
  start=$(date +%s)
  if ! { dpkg --add-architecture i386 && apt-get update -qq &&
         apt-get install -y -qq --no-install-recommends "${need_windows[@]}"; } >/dev/null; then
    echo "deps.sh: the Windows module's packages could not be installed; building the" \
         "Linux module only (the Wine tests will skip)" >&2
    # An architecture without packages would only slow (or break) later updates.
    [ -z "$(dpkg-query -W -f='${Package}\n' '*:i386' 2>/dev/null)" ] &&
      dpkg --remove-architecture i386 2>/dev/null || true
  fi
  echo "deps.sh: Windows packages took $(( $(date +%s) - start )) s" >&2
fi
exit 0
