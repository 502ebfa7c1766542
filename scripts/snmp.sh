#!/usr/bin/env bash
# Starts snmpd on a loopback port and mvxsnmp on the built-in default
# machine, so that `snmpwalk -v3 ...` shows the store. Both stop on Ctrl-C.
#
#   scripts/snmp.sh [PORT]        (default 16161)
#
# snmpd listens on 127.0.0.1 only. Two SNMPv3 users with authentication
# (SHA) and privacy (AES), each with passphrases made for this run: mvxreader
# may read the subtree, mvxadmin may also write it. The passphrases go into
# a client configuration file readable by you alone, never onto a command
# line. Host commands written to the control FIFO reach the agent at once
# (`echo "event crit=1" > DIR/control`).
#
# The build's progress shows as it goes. A port already taken is said at
# once. When snmpd or mvxsnmp fails, the run directory is kept with their
# logs (the files holding passphrases are removed); after a clean stop it is
# removed whole. MVXSNMP=PATH runs that mvxsnmp instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-16161}
[[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)) || { echo "snmp.sh: $port is no UDP port"; exit 2; }
scripts/deps.sh --snmp
if [[ -n ${MVXSNMP:-} ]]; then
  mvxsnmp=$MVXSNMP
else
  echo "building (cmake --build --preset default) ..."
  cmake --preset default >/dev/null
  cmake --build --preset default
  mvxsnmp=build/default/snmp/mvxsnmp
fi

# A port taken by another program is said before anything starts (snmpd
# would fail on it too, below, where ss is missing).
if command -v ss >/dev/null; then
  taken=$(ss -Hlun "sport = :$port" 2>/dev/null || true)
  if [[ -n $taken ]]; then
    echo "snmp.sh: UDP port $port on this machine is taken; give another: scripts/snmp.sh PORT"
    echo "$taken"
    exit 1
  fi
fi

umask 077
run=$(mktemp -d -t mvxsnmp.XXXXXX)
snmpd_pid='' mvxsnmp_pid='' failed=1
stop() {
  [[ -n $mvxsnmp_pid ]] && kill "$mvxsnmp_pid" 2>/dev/null && wait "$mvxsnmp_pid" 2>/dev/null
  [[ -n $snmpd_pid ]] && kill "$snmpd_pid" 2>/dev/null && wait "$snmpd_pid" 2>/dev/null
  if ((failed)); then
    # The logs stay for a look; what holds the run's passphrases goes.
    rm -rf "$run/snmpd.conf" "$run/reader" "$run/admin" "$run/persist" "$run/control"
    echo "snmp.sh: logs kept in $run"
  else
    rm -rf "$run"
  fi
}
trap stop EXIT
trap 'failed=0; exit 0' INT TERM

secret() { head -c 24 /dev/urandom | base64 | tr -d '/+='; }
reader_auth=$(secret) reader_priv=$(secret) admin_auth=$(secret) admin_priv=$(secret)

# The passphrases reach the configurations through the environment only.
MVX_SNMP_READER_AUTH=$reader_auth MVX_SNMP_READER_PRIV=$reader_priv \
  MVX_SNMP_ADMIN_AUTH=$admin_auth MVX_SNMP_ADMIN_PRIV=$admin_priv \
  scripts/snmp-config.sh snmpd build/default "127.0.0.1:$port" "$run/agentx.sock" mvxreader mvxadmin >"$run/snmpd.conf"
# The client side: snmpwalk, snmpget, snmptable and snmpset read these
# when SNMPCONFPATH names the directory.
mkdir "$run/reader" "$run/admin"
MVX_SNMP_AUTH=$reader_auth MVX_SNMP_PRIV=$reader_priv scripts/snmp-config.sh client mvxreader >"$run/reader/snmp.conf"
MVX_SNMP_AUTH=$admin_auth MVX_SNMP_PRIV=$admin_priv scripts/snmp-config.sh client mvxadmin >"$run/admin/snmp.conf"

MIBS= SNMP_PERSISTENT_DIR="$run/persist" snmpd -f -Lf "$run/snmpd.log" -C -c "$run/snmpd.conf" &
snmpd_pid=$!
# Until the AgentX socket is there, or snmpd has ended (a port it cannot
# open ends it at once).
for _ in $(seq 100); do
  [[ -S $run/agentx.sock ]] && break
  kill -0 "$snmpd_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -S $run/agentx.sock ]]; then
  if grep -q "Error opening specified endpoint" "$run/snmpd.log" 2>/dev/null; then
    echo "snmp.sh: snmpd cannot open udp:127.0.0.1:$port: the port is taken; give another: scripts/snmp.sh PORT"
  else
    echo "snmp.sh: snmpd did not start:"
    cat "$run/snmpd.log"
  fi
  exit 1
fi
mkfifo "$run/control"
"$mvxsnmp" --agentx "$run/agentx.sock" --control "$run/control" >"$run/mvxsnmp.log" 2>&1 &
mvxsnmp_pid=$!

cat <<TEXT
snmpd on udp:127.0.0.1:$port, mvxsnmp on the default machine (logs in $run).
Read the store (the passphrases are in $run/reader/snmp.conf):

  SNMPCONFPATH=$run/reader snmpwalk -v3 127.0.0.1:$port mvxHealthMib
  SNMPCONFPATH=$run/reader snmptable -Cb 127.0.0.1:$port mvxCriticalErrTable

Write a setting as mvxadmin:

  SNMPCONFPATH=$run/admin snmpset -v3 127.0.0.1:$port mvxThermalThermalMode.0 i 3

Inject a health event:  echo "event fans=1" > $run/control
Ctrl-C stops both.
TEXT
status=0
wait "$mvxsnmp_pid" || status=$?
mvxsnmp_pid=''
echo "snmp.sh: mvxsnmp ended with status $status:"
tail -n 20 "$run/mvxsnmp.log"
exit 1
