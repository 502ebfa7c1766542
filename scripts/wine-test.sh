#!/usr/bin/env bash
# Cross-builds mvxhlth.dll, mvxhost.exe, the health driver, the machine
# process and the Windows tests with mingw-w64, for x86-64 (preset mingw) and
# for 32-bit x86 (preset mingw32), and runs each build's tests under Wine, in
# a Wine prefix of its build tree (and prefixes that share its files): the
# 64-bit build in a 64-bit prefix, the 32-bit build in a 32-bit one.
# Installs mingw-w64 and Wine from Debian's packages when missing; Wine's
# 32-bit side comes from the i386 architecture, added to dpkg's here.
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
scripts/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 g++-mingw-w64-i686-posix \
  binutils-mingw-w64-i686 wine64 wine32:i386 jq

jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
# The Linux host gives the stores the Windows builds' must equal.
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target mvxhost
# The Wine servers of the tests' prefixes end with the run.
trap 'for b in mingw mingw32; do WINEPREFIX="$PWD/build/$b/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; done' EXIT
for preset in mingw mingw32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
