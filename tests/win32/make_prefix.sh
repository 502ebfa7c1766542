#!/usr/bin/env bash
# Makes the Windows tests' Wine prefix (WINEPREFIX, with the emulator given)
# and, once its Wine server has ended, a copy of it as it came out of
# wineboot. The tests that run behind the health driver each start from a
# copy of that copy, so that what the other tests leave in the prefix's
# registry never reaches them.
#
#   tests/win32/make_prefix.sh WINE
set -euo pipefail
wine=$1
"$wine" wineboot -i
"$(dirname "$wine")/wineserver" -w
rm -rf "$WINEPREFIX.clean"
cp -a "$WINEPREFIX" "$WINEPREFIX.clean"
