#!/usr/bin/env bash
# Lints a MIB module with smilint at level 6 (errors and warnings): any
# message fails. Status 77 when smilint is not installed.
#   smilint.sh MODULE-FILE BASE-MODULE-DIR
set -u
[ $# -eq 2 ] && [ -f "$1" ] && [ -d "$2" ] || { echo "usage: smilint.sh MODULE-FILE BASE-MODULE-DIR"; exit 2; }
command -v smilint >/dev/null || { echo "smilint is not installed: skipped"; exit 77; }
out=$(SMIPATH="$2" smilint -l 6 "$1" 2>&1)
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "smilint: no errors or warnings in $1"
