#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer, the whole suite
#   tsan  ThreadSanitizer, every test that runs more than one thread: the
#         simulated platform's suites, the store and machine suites, the
#         agent's threaded suites (lifecycle, health condition, thermal and
#         utilisation, critical log, ASR and the other SETs, restart), the
#         host's run tests and the gallery, the unpacked package's tour, the
#         SNMP subagent and its SETs' way to the agent's thread, the platform
#         contract, the concurrency test, the
#         explored schedules, the soak, both fault sweeps and both hang passes
#         (the list is the tsan test preset's filter)
#
#   scripts/sanitize.sh [asan|tsan|all]      (default all)
#
# Any sanitizer report fails its test. Each build has its own directory
# (build/asan, build/tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

run() {
  local preset=$1
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
}

case "${1:-all}" in
  asan) run asan ;;
  tsan) run tsan ;;
  all) run asan; run tsan ;;
  *) echo "usage: scripts/sanitize.sh [asan|tsan|all]" >&2; exit 2 ;;
esac
