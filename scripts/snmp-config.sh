#!/usr/bin/env bash
# The configuration of an snmpd that serves the agent's subtree to two SNMPv3
# users, and of a client that speaks as one of them. scripts/snmp.sh and the
# fleet both write theirs with it, so that what they configure is one thing.
#
#   scripts/snmp-config.sh snmpd BUILD_DIR ADDRESS:PORT SOCKET READER ADMIN
#   scripts/snmp-config.sh client USER
#
# Each writes the file to standard output. snmpd listens on UDP at
# ADDRESS:PORT only, is the AgentX master on SOCKET (mode 0600: only this
# user may attach a subagent), and lets READER read and ADMIN also write
# the enterprise subtree of the build's MIB module (BUILD_DIR's CMake cache,
# or the project's default arc), both with authentication (SHA) and privacy
# (AES). A client file names its user's protocols, the passphrases and the
# project's MIB directories, for snmpwalk, snmpget, snmptable and snmpset
# (SNMPCONFPATH names its directory).
#
# The passphrases come from the environment, never from the command line:
# MVX_SNMP_READER_AUTH, MVX_SNMP_READER_PRIV, MVX_SNMP_ADMIN_AUTH and
# MVX_SNMP_ADMIN_PRIV for snmpd, MVX_SNMP_AUTH and MVX_SNMP_PRIV for a client.
# Every value is checked to be one word of the file, so that none can add a
# line or a user of its own; status 2 refuses it.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

refuse() { echo "snmp-config.sh: $*" >&2; exit 2; }
usage() { refuse "usage: snmp-config.sh snmpd BUILD_DIR ADDRESS:PORT SOCKET READER ADMIN | client USER"; }

# A user name of letters, digits, '_' and '-'.
user_name() {
  [[ $1 =~ ^[A-Za-z][A-Za-z0-9_-]{0,31}$ ]] || refuse "'$1' is no user name (letters, digits, _ and -)"
}
# Net-SNMP takes passphrases of 8 characters or more; these are quoted in
# snmpd's file and bare in a client's, so only printable characters other
# than quotes, '\', '#' and blanks.
passphrase() {
  local name=$1 value=${!1:-}
  [[ -n $value ]] || refuse "$name is not set"
  ((${#value} >= 8 && ${#value} <= 128)) || refuse "$name must have 8 to 128 characters"
  [[ $value != *[^[:graph:]]* && $value != *[\"\'\\#]* ]] ||
    refuse "$name holds a character a configuration line cannot carry"
}

# The enterprise arc: the build's, or the project's default.
arc() {
  local cache=$1/CMakeCache.txt arc=''
  [[ -f $cache ]] && arc=$(sed -n 's/^MVX_SNMP_ENTERPRISE:STRING=//p' "$cache")
  [[ -n $arc ]] || arc=$(sed -n 's/^set(MVX_SNMP_ENTERPRISE \([0-9]*\) CACHE.*/\1/p' "$root/snmp/CMakeLists.txt")
  [[ $arc =~ ^[0-9]+$ ]] || refuse "no enterprise arc in $cache or snmp/CMakeLists.txt"
  echo "$arc"
}

snmpd_conf() {
  (($# == 5)) || usage
  local build=$1 endpoint=$2 socket=$3 reader=$4 admin=$5 subtree
  [[ $endpoint =~ ^([0-9]{1,3}\.){3}[0-9]{1,3}:[0-9]{1,5}$ ]] || refuse "'$endpoint' is no IPv4 ADDRESS:PORT"
  [[ $socket == /* && $socket =~ ^[A-Za-z0-9/._+-]+$ ]] ||
    refuse "'$socket' is no absolute path of letters, digits and / . _ + -"
  user_name "$reader"
  user_name "$admin"
  [[ $reader != "$admin" ]] || refuse "the reader and the administrator are one user"
  local v
  for v in MVX_SNMP_READER_AUTH MVX_SNMP_READER_PRIV MVX_SNMP_ADMIN_AUTH MVX_SNMP_ADMIN_PRIV; do passphrase "$v"; done
  subtree=.1.3.6.1.4.1.$(arc "$build")
  cat <<CONF
# This address only.
agentaddress udp:$endpoint
master agentx
agentXSocket $socket
agentXPerms 0600 0700
createUser $reader SHA "$MVX_SNMP_READER_AUTH" AES "$MVX_SNMP_READER_PRIV"
createUser $admin SHA "$MVX_SNMP_ADMIN_AUTH" AES "$MVX_SNMP_ADMIN_PRIV"
rouser -s usm $reader priv $subtree
rwuser -s usm $admin priv $subtree
CONF
}

client_conf() {
  (($# == 1)) || usage
  user_name "$1"
  passphrase MVX_SNMP_AUTH
  passphrase MVX_SNMP_PRIV
  [[ $root =~ ^[A-Za-z0-9/._+-]+$ ]] || refuse "the MIB directories under $root cannot be named in a client file"
  cat <<CONF
defVersion 3
defSecurityLevel authPriv
defSecurityName $1
defAuthType SHA
defAuthPassphrase $MVX_SNMP_AUTH
defPrivType AES
defPrivPassphrase $MVX_SNMP_PRIV
mibdirs +$root/snmp/mibs:$root/snmp/mibs/base
mibs MVX-HEALTH-MIB
CONF
}

(($#)) || usage
what=$1
shift
case $what in
  snmpd) snmpd_conf "$@" ;;
  client) client_conf "$@" ;;
  *) usage ;;
esac
