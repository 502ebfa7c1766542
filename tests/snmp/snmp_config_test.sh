#!/usr/bin/env bash
# scripts/snmp-config.sh, which writes snmpd's and the clients' files for
# scripts/snmp.sh and the fleet:
#   - every value that could end its line early, add one (a community, a
#     user) or break the quoting is refused with status 2 and no file;
#   - the subtree is the build's enterprise arc, or the project's default
#     when there is no build.
# (That the files it writes serve a walk and keep the reader from writing is
# snmp_script's test, on a running snmpd.)
#
#   snmp_config_test.sh SOURCE_DIR
set -euo pipefail
gen=$1/scripts/snmp-config.sh
fail() { echo "FAIL: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export MVX_SNMP_READER_AUTH=readerauth1 MVX_SNMP_READER_PRIV=readerpriv1 \
  MVX_SNMP_ADMIN_AUTH=adminauth1 MVX_SNMP_ADMIN_PRIV=adminpriv1 MVX_SNMP_AUTH=clientauth MVX_SNMP_PRIV=clientpriv
good=(snmpd "$scratch" 127.0.0.1:16161 "$scratch/agentx.sock" mvxreader mvxadmin)
"$gen" "${good[@]}" >"$scratch/good.conf" || fail "the good configuration is refused"
"$gen" client mvxreader >"$scratch/client.conf" || fail "the good client is refused"

# Each case: a change of the environment (NAME=VALUE, -NAME to unset it, or
# nothing), then the command line's words; in both, \n is a newline. The
# generator must refuse each.
S=$scratch
cases=(
  'MVX_SNMP_ADMIN_PRIV=adminpriv1\nrwcommunity public|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  'MVX_SNMP_READER_AUTH=reader"auth1|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  'MVX_SNMP_READER_PRIV=readerpriv\|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  "MVX_SNMP_ADMIN_AUTH=admin'auth1|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin"
  'MVX_SNMP_ADMIN_AUTH=admin auth1|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  'MVX_SNMP_ADMIN_AUTH=adminauth1#x|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  'MVX_SNMP_ADMIN_AUTH=short|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  '-MVX_SNMP_READER_PRIV|snmpd S 127.0.0.1:16161 S/s mvxreader mvxadmin'
  '|snmpd S 127.0.0.1:16161\nagentaddress S/s mvxreader mvxadmin'
  '|snmpd S 127.0.0.1 S/s mvxreader mvxadmin'
  '|snmpd S 127.0.0.1:16161 relative.sock mvxreader mvxadmin'
  '|snmpd S 127.0.0.1:16161 S/a\nrwcommunity\tx mvxreader mvxadmin'
  '|snmpd S 127.0.0.1:16161 S/s mvxreader mvxreader\nrwuser'
  '|snmpd S 127.0.0.1:16161 S/s mvxadmin mvxadmin'
  '|snmpd S 127.0.0.1:16161 S/s mvxreader'
  'MVX_SNMP_PRIV=clientpriv\nmibs ALL|client mvxreader'
  '-MVX_SNMP_AUTH|client mvxreader'
  '|client mvx\nreader'
  '|client 1reader'
  '|walk mvxreader'
)
for c in "${cases[@]}"; do
  change=$(printf '%b' "${c%%|*}") argv=()
  for word in ${c#*|}; do argv+=("$(printf '%b' "${word/#S/$S}")"); done
  env_args=()
  case $change in
    '') ;;
    -*) env_args=(-u "${change#-}") ;;
    *) env_args=("$change") ;;
  esac
  status=0
  env "${env_args[@]}" "$gen" "${argv[@]}" >"$scratch/out" 2>"$scratch/err" || status=$?
  [[ $status -eq 2 ]] || fail "status $status, not 2, for: $c"
  [[ ! -s $scratch/out ]] || fail "a refused case wrote a file: $c"
  grep -q "snmp-config.sh: " "$scratch/err" || fail "no reason given for: $c"
done

# The subtree: the build's arc, else the default of snmp/CMakeLists.txt.
default=$(sed -n 's/^set(MVX_SNMP_ENTERPRISE \([0-9]*\) CACHE.*/\1/p' "$1/snmp/CMakeLists.txt")
[[ -n $default ]] || fail "no default arc in snmp/CMakeLists.txt"
for user in "rouser -s usm mvxreader priv" "rwuser -s usm mvxadmin priv"; do
  grep -qx "$user .1.3.6.1.4.1.$default" "$scratch/good.conf" || fail "no '$user' line of the default arc"
done
mkdir "$scratch/build"
echo "MVX_SNMP_ENTERPRISE:STRING=99999" >"$scratch/build/CMakeCache.txt"
"$gen" snmpd "$scratch/build" 127.0.0.1:16161 "$scratch/agentx.sock" mvxreader mvxadmin >"$scratch/arc.conf"
[[ $(grep -c "priv .1.3.6.1.4.1.99999$" "$scratch/arc.conf") -eq 2 ]] || fail "the build's arc is not used"
echo "snmp-config.sh: ${#cases[@]} bad inputs refused; the subtree follows the build"
