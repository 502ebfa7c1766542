#!/usr/bin/env bash
# Installs the Debian packages the build needs, and any named as arguments,
# when any of them is missing. --snmp adds Net-SNMP's agent library, snmpd,
# snmptrapd, the client tools, smitools and systemd, whose systemd-analyze
# checks mvxsnmp's unit (mvxsnmp and its tests);
# --package what makes and checks the Debian packages (dpkg-shlibdeps and
# file for CPack, lintian) and jq, with which the package tests query the
# installed host's JSON as an administrator does; --monitoring Prometheus,
# the SNMP exporter with its generator, Alertmanager, nftables and Python
# with PyYAML (the fleet and its tests).
#
#   scripts/deps.sh [--snmp] [--package] [--monitoring] [PACKAGE...]
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libedit-dev)
for arg in "$@"; do
  if [[ $arg == --snmp ]]; then
    packages+=(pkg-config libsnmp-dev snmpd snmp snmptrapd smitools systemd)
  elif [[ $arg == --package ]]; then
    packages+=(dpkg-dev file lintian jq)
  elif [[ $arg == --monitoring ]]; then
    packages+=(prometheus prometheus-snmp-exporter prometheus-alertmanager nftables python3 python3-yaml)
  else
    packages+=("$arg")
  fi
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another installer may hold dpkg's lock (a second build on the same machine): wait for it.
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
