#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset "fuzz") and runs each one
# for SECONDS (default 10) on its seed corpus in fuzz/corpus/TARGET.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     TARGET: eisa names errlog sysinfo set text
#
# Inputs the fuzzer finds go to build/fuzz/corpus/TARGET (the seeds in the
# repository stay as they are), where the seeds derived from the agent's
# constants and the gallery are written first; the SET target also takes a
# dictionary (build/fuzz/set.dict); a crashing or failing input is written to
# build/fuzz/artifacts/ and the script exits nonzero. Leak checks are the
# targets' own (the simulated heap keeps an account of every block), so the
# fuzzer's per-input leak scan is off.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang libclang-rt-dev

seconds=${1:-10}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(eisa names errlog sysinfo set text)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/artifacts
# (The derived seeds are written whichever targets run, so their directories always exist.)
for t in "${targets[@]}" set sysinfo; do mkdir -p "build/fuzz/corpus/$t"; done
# Inputs derived from the agent's constants and the gallery: the SET target's
# dictionary and restart requests, the system information target's tables.
ASAN_OPTIONS=detect_leaks=0 build/fuzz/fuzz/set_fuzz_inputs build/fuzz/set.dict build/fuzz/corpus/set
ASAN_OPTIONS=detect_leaks=0 build/fuzz/fuzz/sysinfo_fuzz_inputs build/fuzz/corpus/sysinfo machines/*.json
failed=()
for t in "${targets[@]}"; do
  dict=()
  [[ -f "build/fuzz/$t.dict" ]] && dict=(-dict="build/fuzz/$t.dict")
  # The machine files and scripts target also starts from the gallery and the tours.
  seeds=("fuzz/corpus/$t")
  [[ $t == text ]] && seeds+=(machines examples)
  echo "== ${t}_fuzz, ${seconds} s"
  if ! build/fuzz/fuzz/"${t}_fuzz" -max_total_time="$seconds" -detect_leaks=0 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="build/fuzz/artifacts/${t}-" "build/fuzz/corpus/$t" "${seeds[@]}" \
      >"build/fuzz/${t}.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "build/fuzz/${t}.log"
  fi
  grep -E "^#[0-9]+ +DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)" \
    "build/fuzz/${t}.log" || true
done
if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"
