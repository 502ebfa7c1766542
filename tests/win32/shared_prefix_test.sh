#!/usr/bin/env bash
# The shared prefix on a small tree: the copy's registry files are its own,
# whatever Wine replaces in the copy leaves the clean prefix as it was, and a
# write into a shared file in place is the one thing written_through reports.
set -euo pipefail
. "$(dirname "$0")/shared_prefix.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

clean=$work/clean
mkdir -p "$clean/drive_c/windows/system32" "$clean/dosdevices"
echo registry > "$clean/system.reg"
echo user > "$clean/user.reg"
echo dll > "$clean/drive_c/windows/system32/kernel32.dll"
echo ini > "$clean/drive_c/windows/win.ini"
ln -s ../drive_c "$clean/dosdevices/c:"
copy=$work/copy
share_prefix "$clean" "$copy"

[ "$(stat -c %h "$copy/drive_c/windows/system32/kernel32.dll")" = 2 ] || fail "the DLL is not shared"
[ -L "$copy/dosdevices/c:" ] && [ "$(readlink "$copy/dosdevices/c:")" = ../drive_c ] || fail "the drive's link is not kept"
[ -z "$(written_through "$copy")" ] || fail "a fresh copy reports writes"

# The Wine server saves a registry file with more than one link in place.
for file in system.reg user.reg; do
  echo changed >> "$copy/$file"
  [ "$(cat "$clean/$file")" != "$(cat "$copy/$file")" ] || fail "$file written into the clean prefix"
done
# A file replaced (written anew and renamed over the old) is the copy's alone.
echo new > "$copy/drive_c/windows/win.ini.tmp"
mv "$copy/drive_c/windows/win.ini.tmp" "$copy/drive_c/windows/win.ini"
echo created > "$copy/drive_c/windows/new.txt"
[ "$(cat "$clean/drive_c/windows/win.ini")" = ini ] || fail "a replaced file changed the clean prefix"
[ ! -e "$clean/drive_c/windows/new.txt" ] || fail "a new file reached the clean prefix"
[ -z "$(written_through "$copy")" ] || fail "replaced, created and registry files reported: $(written_through "$copy")"

# Written in place: reported, by its path in the copy.
sleep 0.01
echo patched >> "$copy/drive_c/windows/system32/kernel32.dll"
[ "$(written_through "$copy")" = "$copy/drive_c/windows/system32/kernel32.dll" ] ||
  fail "a write in place is reported as: '$(written_through "$copy")'"

# A clean prefix named through a symbolic link is still copied, not linked to.
ln -s "$clean" "$work/link"
share_prefix "$work/link" "$work/second"
[ ! -L "$work/second" ] && [ -f "$work/second/system.reg" ] || fail "a linked clean prefix was not copied"

if [ "$failures" = 0 ]; then echo "shared prefix: all cases hold"; else exit 1; fi
