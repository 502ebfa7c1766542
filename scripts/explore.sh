#!/usr/bin/env bash
# Runs the agent's concurrency scenarios under many explored schedules: the
# same scenarios the test command runs with its first 1000 seeds each, here
# with the seeds after them.
#
#   scripts/explore.sh [SCHEDULES [FIRST_SEED]]   (default 20000 from seed 1001)
#   MVX_EXPLORE_SEED=N scripts/explore.sh        replays one seed
#
# A failing schedule is printed with its seed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target explore_tests
MVX_EXPLORE_SCHEDULES="${1:-20000}" MVX_EXPLORE_FIRST_SEED="${2:-1001}" \
  build/default/tests/reliability/explore_tests
