#!/usr/bin/env bash
# Installs what the build needs on Debian 12: a C++ compiler, CMake, Ninja, Python (it
# generates the code page tables), the static BearSSL and mbed TLS libraries (the
# module's cryptography), OpenSSL's libcrypto (the tool's, and the tests' reference) and
# GoogleTest, and tmux (the terminal the dialog tests drive the module in); xz, gzip, zlib,
# flac, zstd and 7z (for the zip PPMd method) are the benchmarks' peers. As root it runs
# apt-get; otherwise it prints the line.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config python3 libbearssl-dev libmbedtls-dev libssl-dev
          libgtest-dev xz-utils gzip zlib1g-dev tmux flac zstd p7zip-full)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
