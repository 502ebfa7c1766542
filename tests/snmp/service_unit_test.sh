#!/usr/bin/env bash
# mvxsnmp as a service, from what `cmake --install` lays out for /usr (in a
# scratch tree):
#   - the unit, the sysusers.d file and snmpd's snippet are where systemd,
#     systemd-sysusers and snmpd read them;
#   - systemd-analyze verify passes on the unit (its programs taken from the
#     scratch tree);
#   - snmpd started with the snippet makes the AgentX socket as the snippet
#     says, and the unit's own command line (ExecStartPre, then ExecStart,
#     with the unit's directories in the scratch tree) serves the subtree
#     through it; SIGTERM, as systemd stops it, ends it with status 0 within
#     the unit's TimeoutStopSec, the exports written into the state directory.
#
#   service_unit_test.sh BUILD_DIR
# Exits 77 (skipped) when snmpd, snmpget or systemd-analyze is missing.
set -euo pipefail
build=$1
for tool in snmpd snmpget systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
scratch=$(mktemp -d)
snmpd_pid='' mvxsnmp_pid=''
cleanup() {
  [[ -n $mvxsnmp_pid ]] && kill "$mvxsnmp_pid" 2>/dev/null && wait "$mvxsnmp_pid" 2>/dev/null
  [[ -n $snmpd_pid ]] && kill "$snmpd_pid" 2>/dev/null && wait "$snmpd_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

root=$scratch/root
for component in host snmp; do
  cmake --install "$build" --prefix "$root/usr" --component "$component" >/dev/null
done
unit=$root/usr/lib/systemd/system/mvxsnmp.service
snippet=$root/etc/snmp/snmpd.conf.d/mvxsnmp.conf
for f in "$unit" "$root/usr/lib/sysusers.d/mvxsnmp.conf" "$snippet" "$root/usr/bin/mvxsnmp"; do
  [[ -f $f ]] || fail "not installed: ${f#"$root"}"
done
grep -Eq '^u mvxsnmp - ' "$root/usr/lib/sysusers.d/mvxsnmp.conf" || fail "no user mvxsnmp in its sysusers.d file"

# The unit, with its own program taken from the scratch tree; systemd's
# verdict must be silent.
mkdir "$scratch/verify"
sed "s|/usr/bin/mvxsnmp|$root/usr/bin/mvxsnmp|g" "$unit" >"$scratch/verify/mvxsnmp.service"
verdict=$(systemd-analyze verify --man=no "$scratch/verify/mvxsnmp.service" 2>&1) ||
  fail "systemd-analyze verify: $verdict"
[[ -z $verdict ]] || fail "systemd-analyze verify says: $verdict"

# The unit's settings as systemd reads them: a line, continuation lines
# joined.
setting() { sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$unit" | sed -n "s/^$1=//p"; }
[[ $(setting User) == mvxsnmp ]] || fail "the service does not run as mvxsnmp"
grep -q '^After=snmpd.service' "$unit" || fail "the service does not come after snmpd"
[[ $(setting Restart) == on-failure ]] || fail "the service is not restarted on failure"
socket=$(sed -n 's/^agentXSocket //p' "$snippet")
exec_start=$(setting ExecStart)
[[ $exec_start == *"--agentx $socket "* ]] || fail "the unit's socket ($exec_start) is not the snippet's ($socket)"

# snmpd with the snippet, its socket and port in the scratch tree, and the
# socket's group this user's (the group mvxsnmp exists only once the
# package's postinst has made it).
run=$scratch/run state=$scratch/state
mkdir -p "$run" "$state/mvxsnmp" "$run/mvxsnmp" "$scratch/persist" "$scratch/agentx"
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 30000))
  sed -e "s|$socket|$scratch/agentx/master|" -e "s| mvxsnmp\$| $(id -gn)|" "$snippet" >"$scratch/snmpd.conf"
  cat >>"$scratch/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$port
rocommunity public 127.0.0.1
CONF
  MIBS= SNMP_PERSISTENT_DIR=$scratch/persist snmpd -f -Lo -C -c "$scratch/snmpd.conf" >"$scratch/snmpd.out" 2>&1 &
  snmpd_pid=$!
  for _ in $(seq 100); do [[ -S $scratch/agentx/master ]] && break; sleep 0.1; done
  kill -0 "$snmpd_pid" 2>/dev/null && [[ -S $scratch/agentx/master ]] && break
  wait "$snmpd_pid" 2>/dev/null || true
  snmpd_pid=''
done
[[ -n $snmpd_pid ]] || fail "snmpd did not start: $(cat "$scratch/snmpd.out")"
mode=$(stat -c %a "$scratch/agentx/master")
[[ $mode == "$(sed -n 's/^agentXPerms \([0-9]*\) .*/\1/p' "$snippet" | sed 's/^0//')" ]] ||
  fail "the AgentX socket's mode is $mode, not the snippet's"

# The unit's command lines, with its directories (%t, %S) in the scratch
# tree and no options from /etc/default.
unit_line() {
  sed -e "s|%t|$run|g" -e "s|%S|$state|g" -e "s|$socket|$scratch/agentx/master|g" \
      -e "s|/usr/bin/mvxsnmp|$root/usr/bin/mvxsnmp|" -e 's|\$MVXSNMP_OPTIONS||' <<<"$1"
}
# shellcheck disable=SC2046
$(unit_line "$(setting ExecStartPre)") || fail "ExecStartPre failed"
# shellcheck disable=SC2046
$(unit_line "$exec_start") >"$scratch/mvxsnmp.out" 2>&1 &
mvxsnmp_pid=$!
answered=''
for _ in $(seq 100); do
  if out=$(snmpget -v2c -c public -t 1 -r 0 "127.0.0.1:$port" .1.3.6.1.4.1.32473.1.1.1.0 2>&1) &&
     grep -q STRING <<<"$out"; then
    answered=yes
    break
  fi
  kill -0 "$mvxsnmp_pid" 2>/dev/null || break
  sleep 0.2
done
[[ -n $answered ]] || fail "the service's mvxsnmp does not serve the subtree: $(cat "$scratch/mvxsnmp.out")"

# Stopped as systemd stops it.
limit=$(setting TimeoutStopSec)
kill -TERM "$mvxsnmp_pid"
status=''
for _ in $(seq $((limit * 10))); do
  if ! kill -0 "$mvxsnmp_pid" 2>/dev/null; then
    wait "$mvxsnmp_pid" && status=0 || status=$?
    break
  fi
  sleep 0.1
done
[[ -n $status ]] || fail "mvxsnmp still runs ${limit} s after SIGTERM"
mvxsnmp_pid=''
[[ $status -eq 0 ]] || fail "mvxsnmp ended with status $status: $(cat "$scratch/mvxsnmp.out")"
for f in store.reg events.jsonl; do
  [[ -s $state/mvxsnmp/$f ]] || [[ $f == events.jsonl && -f $state/mvxsnmp/$f ]] ||
    fail "no $f in the state directory"
done
echo "ok: installed, verified, served through the snippet's socket, stopped cleanly"
