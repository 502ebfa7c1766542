#!/usr/bin/env bash
# Cross-builds mvxhlth.dll, mvxhost.exe, the health driver, the machine
# process and the Windows tests with mingw-w64 and runs the tests under Wine,
# in a Wine prefix of the build tree (and copies of it).
# Installs mingw-w64 and Wine from Debian's packages when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 jq

# The Linux host gives the stores the Windows build's must equal.
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target mvxhost
cmake --preset mingw >/dev/null
cmake --build --preset mingw
# The Wine server of the tests' prefix ends with the run.
trap 'WINEPREFIX="$PWD/build/mingw/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
ctest --preset mingw -j "$(nproc)"
