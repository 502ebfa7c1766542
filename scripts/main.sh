#!/usr/bin/env bash
# Builds the agent and the host, and runs the host on the built-in default
# machine with the tour script, printing the decoded store at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/host/mvxhost --library build/default/health/libmvxhlth.so \
  --script examples/tour.mvx "$@"
