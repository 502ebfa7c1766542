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
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${1:-16161}
scripts/deps.sh --snmp
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
arc=$(sed -n 's/^MVX_SNMP_ENTERPRISE:STRING=//p' build/default/CMakeCache.txt)
subtree=.1.3.6.1.4.1.$arc

umask 077
run=$(mktemp -d -t mvxsnmp.XXXXXX)
snmpd_pid='' mvxsnmp_pid=''
stop() {
  [[ -n $mvxsnmp_pid ]] && kill "$mvxsnmp_pid" 2>/dev/null && wait "$mvxsnmp_pid" 2>/dev/null
  [[ -n $snmpd_pid ]] && kill "$snmpd_pid" 2>/dev/null && wait "$snmpd_pid" 2>/dev/null
  rm -rf "$run"
}
trap stop EXIT
trap 'exit 0' INT TERM

secret() { head -c 24 /dev/urandom | base64 | tr -d '/+='; }
reader_auth=$(secret) reader_priv=$(secret) admin_auth=$(secret) admin_priv=$(secret)

cat >"$run/snmpd.conf" <<CONF
# This machine only.
agentaddress udp:127.0.0.1:$port
master agentx
agentXSocket $run/agentx.sock
agentXPerms 0600 0700
createUser mvxreader SHA "$reader_auth" AES "$reader_priv"
createUser mvxadmin SHA "$admin_auth" AES "$admin_priv"
rouser -s usm mvxreader priv $subtree
rwuser -s usm mvxadmin priv $subtree
CONF

# The client side: snmpwalk, snmpget, snmptable and snmpset read this file
# when SNMPCONFPATH names the directory.
client() {
  cat <<CONF
defVersion 3
defSecurityLevel authPriv
defSecurityName $1
defAuthType SHA
defAuthPassphrase $2
defPrivType AES
defPrivPassphrase $3
mibdirs +$root/snmp/mibs:$root/snmp/mibs/base
mibs MVX-HEALTH-MIB
CONF
}
mkdir "$run/reader" "$run/admin"
client mvxreader "$reader_auth" "$reader_priv" >"$run/reader/snmp.conf"
client mvxadmin "$admin_auth" "$admin_priv" >"$run/admin/snmp.conf"

MIBS= SNMP_PERSISTENT_DIR="$run/persist" snmpd -f -Lf "$run/snmpd.log" -C -c "$run/snmpd.conf" &
snmpd_pid=$!
for _ in $(seq 100); do [[ -S $run/agentx.sock ]] && break; sleep 0.1; done
[[ -S $run/agentx.sock ]] || { echo "snmpd did not start:"; cat "$run/snmpd.log"; exit 1; }
mkfifo "$run/control"
build/default/snmp/mvxsnmp --agentx "$run/agentx.sock" --control "$run/control" >"$run/mvxsnmp.log" 2>&1 &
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
wait "$mvxsnmp_pid"
