#!/usr/bin/env bash
# scripts/snmp.sh as a user meets it, with a built mvxsnmp (MVXSNMP):
#   - a port another program holds is said within seconds, and nothing starts;
#   - an mvxsnmp that fails leaves the run directory with the logs, without
#     the files that hold passphrases;
#   - a clean run answers the walk it prints, takes the administrator's SET
#     and refuses the reader's, and Ctrl-C stops both programs and removes
#     the run directory.
#
#   snmp_script_test.sh SOURCE_DIR MVXSNMP
# Exits 77 (skipped) when Net-SNMP's programs are missing.
set -euo pipefail
source_dir=$1 mvxsnmp=$2
for tool in snmpd snmptrapd snmpwalk; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
scratch=$(mktemp -d)
holder='' script_pid=''
cleanup() {
  [[ -n $script_pid ]] && kill "$script_pid" 2>/dev/null && wait "$script_pid" 2>/dev/null
  [[ -n $holder ]] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# A UDP port on the loopback address that nothing listens on.
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    if command -v ss >/dev/null; then
      [[ -z $(ss -Hlun "sport = :$p") ]] && { echo "$p"; return; }
    else
      echo "$p"
      return
    fi
  done
  fail "no free port"
}
kept_dir() { sed -n 's/^snmp.sh: logs kept in //p' "$1"; }

# 1. A port taken by snmptrapd.
port=$(free_port)
snmptrapd -f -Lf "$scratch/trapd.log" -C "udp:127.0.0.1:$port" &
holder=$!
for _ in $(seq 50); do [[ -n $(ss -Hlun "sport = :$port" 2>/dev/null || true) ]] && break; sleep 0.1; done
start=$SECONDS
status=0
MVXSNMP=$mvxsnmp timeout 60 "$source_dir/scripts/snmp.sh" "$port" >"$scratch/taken.txt" 2>&1 || status=$?
elapsed=$((SECONDS - start))
[[ $status -ne 0 ]] || { cat "$scratch/taken.txt"; fail "a taken port ended with status 0"; }
grep -q "port $port.*taken\|$port: the port is taken" "$scratch/taken.txt" ||
  { cat "$scratch/taken.txt"; fail "a taken port is not named"; }
((elapsed <= 5)) || fail "a taken port was said after $elapsed s"
dir=$(kept_dir "$scratch/taken.txt")
[[ -z $dir ]] || rm -rf "$dir"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=''

# 2. An mvxsnmp that fails at once.
cat >"$scratch/failing" <<'EOF'
#!/bin/sh
echo "mvxsnmp: cannot connect to the master"
exit 3
EOF
chmod +x "$scratch/failing"
port=$(free_port)
status=0
MVXSNMP=$scratch/failing timeout 60 "$source_dir/scripts/snmp.sh" "$port" >"$scratch/failed.txt" 2>&1 || status=$?
[[ $status -eq 1 ]] || { cat "$scratch/failed.txt"; fail "a failed mvxsnmp ended with status $status"; }
grep -q "mvxsnmp ended with status 3" "$scratch/failed.txt" || { cat "$scratch/failed.txt"; fail "no status"; }
dir=$(kept_dir "$scratch/failed.txt")
[[ -n $dir && -d $dir ]] || { cat "$scratch/failed.txt"; fail "the run directory is not kept"; }
grep -q "cannot connect to the master" "$dir/mvxsnmp.log" || fail "mvxsnmp's log is not kept: $(ls "$dir")"
[[ -f $dir/snmpd.log ]] || fail "snmpd's log is not kept: $(ls "$dir")"
for secret in snmpd.conf reader admin persist; do
  [[ ! -e $dir/$secret ]] || fail "$secret, which holds the run's passphrases, is kept"
done
rm -rf "$dir"

# 3. A clean run, its walk, and Ctrl-C.
# (With job control the script runs in a process group of its own and takes
# SIGINT as it does from a terminal; a background job of a shell without it
# ignores SIGINT.)
port=$(free_port)
set -m
MVXSNMP=$mvxsnmp "$source_dir/scripts/snmp.sh" "$port" >"$scratch/run.txt" 2>&1 &
script_pid=$!
set +m
for _ in $(seq 600); do grep -q "Ctrl-C stops both" "$scratch/run.txt" && break; sleep 0.1; done
grep -q "Ctrl-C stops both" "$scratch/run.txt" || { cat "$scratch/run.txt"; fail "snmp.sh did not start"; }
run=$(sed -n 's/.*(logs in \(.*\))\.$/\1/p' "$scratch/run.txt")
[[ -d $run ]] || fail "no run directory in: $(cat "$scratch/run.txt")"
walk=''
for _ in $(seq 100); do
  walk=$(SNMPCONFPATH=$run/reader timeout 20 snmpwalk -v3 "127.0.0.1:$port" mvxHealthMib 2>&1 || true)
  # Until the subagent has registered, the walk finds the subtree empty.
  grep -q "^MVX-HEALTH-MIB::mvxCpu" <<<"$walk" && break
  sleep 0.2
done
grep -q "^MVX-HEALTH-MIB::mvxCpu" <<<"$walk" || { cat "$scratch/run.txt"; fail "the printed walk does not answer: $walk"; }
# The reader may only read; the administrator's SET, as printed, is taken.
set_as() { SNMPCONFPATH=$run/$1 timeout 20 snmpset -v3 -t 5 -r 1 "127.0.0.1:$port" mvxThermalThermalMode.0 i 3 2>&1; }
if out=$(set_as reader); then fail "the reader's SET was taken: $out"; fi
grep -qi "noAccess\|notWritable\|authorization" <<<"$out" || fail "the reader's SET failed otherwise: $out"
out=$(set_as admin) || fail "the administrator's SET failed: $out"
kill -INT "$script_pid"
status=0
wait "$script_pid" || status=$?
script_pid=''
[[ $status -eq 0 ]] || { cat "$scratch/run.txt"; fail "Ctrl-C ended snmp.sh with status $status"; }
[[ ! -e $run ]] || fail "the run directory stays after a clean stop"
for p in /proc/[0-9]*; do
  if { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q -- "$run"; then fail "still running: $(tr '\0' ' ' <"$p/cmdline")"; fi
done
echo "snmp.sh: a taken port said in ${elapsed} s, logs kept on failure, a clean run walked, its SETs checked, and stopped"
