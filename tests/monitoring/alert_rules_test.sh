#!/usr/bin/env bash
# Checks the alerting rules file and runs its unit tests with promtool.
# Status 77 when promtool (Debian's prometheus package) is not installed.
#   alert_rules_test.sh RULES-FILE TEST-FILE
set -u
[ $# -eq 2 ] && [ -f "$1" ] && [ -f "$2" ] || { echo "usage: alert_rules_test.sh RULES-FILE TEST-FILE"; exit 2; }
command -v promtool >/dev/null || { echo "promtool is not installed: skipped"; exit 77; }
promtool check rules "$1" || exit 1
promtool test rules "$2"
