#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --package
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j "$(nproc)"
