#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers:
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer, the whole suite
#   tsan  ThreadSanitizer, the threaded scenarios only (poll passes, the
#         utilisation thread and SET requests at once; the platform contract,
#         the scheduler and the shared services of the simulated platform;
#         the fault sweep's start-up and stop paths)
#
#   scripts/sanitize.sh [asan|tsan|all]      (default all)
#
# Any sanitizer report fails its test. Each build has its own directory
# (build/asan, build/tsan) and the tsan build makes only the targets it runs.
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
