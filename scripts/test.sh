#!/usr/bin/env bash
# Installs missing dependencies, builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" build RelWithDebInfo
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
