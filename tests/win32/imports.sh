#!/usr/bin/env bash
# Holds the import tables of the Windows build's binaries to docs/windows.md
# ("Imports"): each row names a DLL, a function, the oldest Windows that has
# it and, for each build, the binaries that import it. Every function a
# binary of this build imports has its row with that binary in this build's
# column, and every binary named in this build's column imports the function.
# On 32-bit x86 the agent library, the host and the machine process import
# only what Windows NT 4.0 (or older) has.
#
#   tests/win32/imports.sh OBJDUMP BUILD_DIR COLUMN DOC
#   COLUMN: x86-64 or x86
set -euo pipefail
objdump=$1 build=$2 column=$3 doc=$4
declare -A binaries=(
  [agent]=health/mvxhlth.dll [host]=host/win32/mvxhost.exe
  [machine]=machine/mvxmachine.exe [driver]=driver/mvxhlth.sys)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The table's rows: | DLL | function | oldest | x86-64 | x86 |
awk -F'|' -v column="$column" '
  /^## Imports/ { inside = 1; next }
  inside && /^## / { inside = 0 }
  inside && /^\| *[A-Za-z0-9_.]+ *\| *`/ {
    for (i = 2; i <= 6; ++i) { gsub(/^ +| +$/, "", $i); gsub(/`/, "", $i) }
    dll = toupper($2); sub(/\.[A-Z]+$/, "", dll)
    print dll "\t" $3 "\t" $4 "\t" (column == "x86-64" ? $5 : $6)
  }' "$doc" > "$work/rows"
[ -s "$work/rows" ] || { echo "no import rows in $doc"; exit 1; }

failed=0
for name in "${!binaries[@]}"; do
  file=$build/${binaries[$name]}
  "$objdump" -p "$file" | awk '
    /DLL Name:/ { dll = toupper($3); sub(/\.[A-Z]+$/, "", dll); next }
    /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $NF }' | LC_ALL=C sort -u > "$work/$name.imported"
  awk -F'\t' -v b="$name" '{ n = split($4, in_, " "); for (i = 1; i <= n; ++i) if (in_[i] == b) print $1, $2 }' \
    "$work/rows" | LC_ALL=C sort -u > "$work/$name.listed"
  if ! diff -u --label "listed for $name ($column)" --label "imported by ${binaries[$name]}" \
       "$work/$name.listed" "$work/$name.imported"; then
    failed=1
  fi
  echo "$name: $(wc -l < "$work/$name.imported") imports"
done

if [ "$column" = x86 ]; then
  # The oldest Windows of each function the agent, the host and the machine
  # process import.
  newer=$(awk -F'\t' '$3 !~ /^NT (3\.1|3\.5|3\.51|4\.0)$/ {
                  n = split($4, in_, " ")
                  for (i = 1; i <= n; ++i) if (in_[i] != "driver") print in_[i] ":", $1, $2, $3 }' \
            "$work/rows" | LC_ALL=C sort -u)
  if [ -n "$newer" ]; then
    echo "imported on 32-bit x86 and newer than Windows NT 4.0:"; echo "$newer"; failed=1
  fi
fi
[ "$failed" = 0 ] && echo "import tables as listed"
exit "$failed"
