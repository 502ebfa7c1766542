#!/usr/bin/env bash
# The Debian packages made by CPack from the build tree.
#
#   package_test.sh BUILD_DIR unpacked
#     the packages' fields and lintian's verdict, the service's files in
#     mvxsnmp's package, then the host run from the
#     packages unpacked with dpkg-deb into a scratch root, on a machine of the
#     gallery, finding its libraries in the unpacked tree;
#   package_test.sh BUILD_DIR installed
#     the packages laid over /usr in a mount namespace of this test's own (an
#     overlay: the system is not touched), where the programs and Net-SNMP's
#     tools run as they do after `dpkg -i`: without -M, snmptranslate loads
#     MVX-HEALTH-MIB from the default MIB path, with the stand-ins for the IETF
#     base modules where the real ones are missing and the real ones where they
#     are installed.
#
# Exits 77 (skipped) when a tool it needs is missing; `installed` also needs
# root and unshare.
set -euo pipefail
build=$1 mode=$2
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

timeout 600 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
host_deb=$(ls "$scratch"/out/mvxhost_*.deb 2>/dev/null) || fail "no mvxhost package: $(ls "$scratch/out")"
snmp_deb=$(ls "$scratch"/out/mvxsnmp_*.deb 2>/dev/null || true)
# Net-SNMP's agent library builds mvxsnmp; without it there is one package.
if [[ -f $build/snmp/mvxsnmp ]]; then
  [[ -n $snmp_deb ]] || fail "mvxsnmp was built but has no package"
fi
debs=("$host_deb" ${snmp_deb:+"$snmp_deb"})

# Outputs are read whole before grep -q looks at them: with pipefail, a
# writer cut off by grep's early exit would fail the pipe.
field() { dpkg-deb --field "$1" "$2"; }
expect_field() {  # DEB FIELD EXTENDED-REGEX
  local value
  value=$(field "$1" "$2")
  grep -Eq -- "$3" <<<"$value" || fail "${1##*/}: $2 is '$value', not like /$3/"
}

if [[ $mode == unpacked ]]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  for deb in "${debs[@]}"; do
    expect_field "$deb" Version "^${version//./\\.}$"
    expect_field "$deb" Source '^mvxhlth$'
    # A name and an address on a mail domain, not on this host.
    expect_field "$deb" Maintainer '^[^<]+ <[^@>]+@[a-z0-9-]+(\.[a-z0-9-]+)+>$'
    maintainer=$(field "$deb" Maintainer)
    grep -Eq 'localhost|localdomain' <<<"$maintainer" && fail "${deb##*/}: Maintainer on this host: $maintainer"
    # A synopsis, then an extended description of at least one paragraph.
    description=$(field "$deb" Description)
    (($(wc -l <<<"$description") >= 3)) || fail "${deb##*/}: no extended description: $description"
    # Every library from dpkg-shlibdeps, each with the version it needs.
    expect_field "$deb" Depends 'libc6 \(>= [0-9.]+\)'
    expect_field "$deb" Depends 'libstdc\+\+6 \(>= [0-9]+\)'
  done
  expect_field "$host_deb" Package '^mvxhost$'
  expect_field "$host_deb" Depends 'libedit2 \(>= '
  if [[ -n $snmp_deb ]]; then
    expect_field "$snmp_deb" Package '^mvxsnmp$'
    expect_field "$snmp_deb" Depends "(^|, )mvxhost \(= ${version//./\\.}\)"
    expect_field "$snmp_deb" Depends 'libsnmp40 \(>= '
    expect_field "$snmp_deb" Recommends '^snmpd$'
  fi

  if command -v lintian >/dev/null; then
    # No error and no warning; the tags a package carries knowingly are in
    # its overrides file with their reasons (packaging/debian/).
    lintian --fail-on error,warning "${debs[@]}" >"$scratch/lintian.txt" 2>&1 ||
      { cat "$scratch/lintian.txt"; fail "lintian"; }
    grep -E '^[EW]: ' "$scratch/lintian.txt" && fail "lintian reports the above"
  else
    echo "lintian is missing: the packages' lint is not checked"
  fi

  root=$scratch/root
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
  usr=$root/usr
  files=(bin/mvxhost lib/mvxhost/libmvxhlth.so lib/mvxhost/libmvxsim.so share/man/man1/mvxhost.1.gz
         share/mvxhost/machines/corvina.json share/mvxhost/examples/corvina.mvx share/doc/mvxhost/script.md
         share/doc/mvxhost/copyright share/doc/mvxhost/changelog.gz)
  [[ -n $snmp_deb ]] &&
    files+=(bin/mvxsnmp share/man/man1/mvxsnmp.1.gz share/snmp/mibs/MVX-HEALTH-MIB.txt share/snmp/mibs/SNMPv2-SMI.txt
            share/doc/mvxsnmp/copyright share/doc/mvxsnmp/changelog.gz share/doc/mvxsnmp/snmp.md)
  for f in "${files[@]}"; do
    [[ -e $usr/$f ]] || fail "missing from the packages: $f"
  done
  # Each file in one package only.
  owners=$(for deb in "${debs[@]}"; do dpkg-deb --contents "$deb"; done | awk '$1 !~ /^d/ {print $NF}' | sort | uniq -d)
  [[ -z $owners ]] || fail "in both packages: $owners"
  if [[ -n $snmp_deb ]]; then
    # What runs mvxsnmp as a service is its package's: the unit, its user,
    # and snmpd's snippet, which the administrator may edit (a conffile).
    contents=$(dpkg-deb --contents "$snmp_deb")
    for f in /usr/lib/systemd/system/mvxsnmp.service /usr/lib/sysusers.d/mvxsnmp.conf \
             /etc/snmp/snmpd.conf.d/mvxsnmp.conf; do
      grep -q " \.$f\$" <<<"$contents" || fail "not in the mvxsnmp package: $f"
    done
    conffiles=$(dpkg-deb --info "$snmp_deb" conffiles)
    grep -qx /etc/snmp/snmpd.conf.d/mvxsnmp.conf <<<"$conffiles" || fail "snmpd's snippet is no conffile: $conffiles"
  fi
  # Manual pages and changelogs compressed as Debian's policy asks (gzip -9n:
  # no name, no time stamp).
  for f in "$usr"/share/man/man1/*.gz "$usr"/share/doc/*/changelog.gz; do
    gzip -t "$f" || fail "not gzip: $f"
    header=$(od -An -tx1 -N8 "$f" | tr -d ' \n')
    [[ ${header:6:2} == 00 && ${header:8:8} == 00000000 ]] || fail "$f keeps a name or a time stamp ($header)"
  done
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$usr/share/doc/mvxhost/copyright" || fail "copyright is not in the machine-readable format"
  zcat "$usr/share/doc/mvxhost/changelog.gz" | head -1 | grep -q "^mvxhlth ($version) " ||
    fail "the changelog's first entry is not $version"

  version_text=$("$usr/bin/mvxhost" --version)
  grep -q "^mvxhost " <<<"$version_text" || fail "--version from the package: $version_text"
  # The agent library it finds is the packaged one.
  grep -qx "library $usr/lib/mvxhost/libmvxhlth.so" <<<"$version_text" ||
    fail "not the packaged library: $version_text"
  status=0
  timeout 120 "$usr/bin/mvxhost" --machine "$usr/share/mvxhost/machines/corvina.json" \
    --script "$usr/share/mvxhost/examples/corvina.mvx" >"$scratch/tour.txt" 2>&1 || status=$?
  [[ $status -eq 0 ]] || { cat "$scratch/tour.txt"; fail "the tour from the package ended with status $status"; }
  # The library loaded is the packaged one: the start result and the decoded store show it ran.
  grep -qx "result 0 (done)" "$scratch/tour.txt" || fail "start did not succeed"
  grep -q "Expansion board, Bank 3" "$scratch/tour.txt" || fail "the tour does not show its case"
  libraries=$(ldd "$usr/bin/mvxhost")
  grep -q "libmvxsim.so => $root/" <<<"$libraries" || fail "libmvxsim not from the package: $libraries"
  if [[ -n $snmp_deb ]]; then
    libraries=$(ldd "$usr/bin/mvxsnmp")
    grep -q "libmvxsim.so => $root/" <<<"$libraries" || fail "mvxsnmp's libmvxsim not from the package: $libraries"
  fi
  echo "packages ${debs[*]##*/} are lint-clean, install and run"
  exit 0
fi

[[ $mode == installed ]] || fail "mode is unpacked or installed, not $mode"
[[ $(id -u) -eq 0 ]] || skip "laying the packages over /usr needs root"
command -v unshare >/dev/null || skip "unshare is missing"
[[ -n $snmp_deb ]] || skip "no mvxsnmp package (Net-SNMP's agent library is not installed)"
command -v snmptranslate >/dev/null || skip "snmptranslate is missing"
unshare --mount true 2>/dev/null || skip "no mount namespace can be made here"

root=$scratch/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
# A module named SNMPv2-SMI where Debian installs the IETF's own, holding
# one name our stand-in lacks: when that name resolves, this module won.
mkdir -p "$scratch/ietf-layer/share/snmp/mibs/ietf"
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sed 's/^END$/mvxRealModuleMark OBJECT IDENTIFIER ::= { enterprises 99999 }\nEND/' \
  "$source/snmp/mibs/base/SNMPv2-SMI.txt" >"$scratch/ietf-layer/share/snmp/mibs/ietf/SNMPv2-SMI"

# Runs the rest of this script's checks in a mount namespace of their own,
# with the packages over /usr (and the IETF layer over them when asked).
in_installed() {  # with-ietf|without-ietf COMMAND...
  local layers=$root/usr:/usr
  [[ $1 == with-ietf ]] && layers=$scratch/ietf-layer:$layers
  shift
  unshare --mount --propagation private -- bash -c '
    set -e
    mount -t overlay overlay -o "lowerdir=$1" /usr
    shift
    exec "$@"' bash "$layers" "$@"
}

# The programs as installed: from PATH, their libraries in /usr/lib/mvxhost.
version_text=$(in_installed without-ietf mvxhost --version)
grep -qx "library /usr/lib/mvxhost/libmvxhlth.so" <<<"$version_text" ||
  fail "the installed host does not find its library: $version_text"
libraries=$(in_installed without-ietf ldd /usr/bin/mvxsnmp)
grep -Eq "libmvxsim.so => /usr/(bin/\.\./)?lib/mvxhost/libmvxsim.so" <<<"$libraries" ||
  fail "the installed mvxsnmp does not find its libraries: $libraries"

# Net-SNMP's tools as installed, with no -M and no MIBDIRS: the default MIB
# path finds the module and the stand-ins.
unset MIBDIRS MIBS SNMPCONFPATH
oid=$(in_installed without-ietf snmptranslate -m MVX-HEALTH-MIB -On -IR mvxHealthMib 2>&1) ||
  fail "snmptranslate does not load the installed MIB: $oid"
[[ $oid =~ ^\.1\.3\.6\.1\.4\.1\.[0-9]+$ ]] || fail "mvxHealthMib is '$oid'"
column=$(in_installed without-ietf snmptranslate -m MVX-HEALTH-MIB -Td -IR mvxCpuCpuSpeed 2>&1) ||
  fail "a column of the installed MIB: $column"
grep -q "SYNTAX.*Integer32" <<<"$column" || fail "mvxCpuCpuSpeed's syntax is not resolved: $column"
# Without the IETF's modules the stand-in is the SNMPv2-SMI loaded.
if mark=$(in_installed without-ietf snmptranslate -m MVX-HEALTH-MIB -IR mvxRealModuleMark 2>&1); then
  fail "a module outside the packages answered: $mark"
fi

# The IETF's own SNMPv2-SMI installed where Debian puts it: it wins over the
# stand-in, and the MIB still loads.
with=$(in_installed with-ietf snmptranslate -m MVX-HEALTH-MIB -IR mvxRealModuleMark 2>&1) ||
  fail "the IETF's module in share/snmp/mibs/ietf does not win over the stand-in: $with"
[[ $with == SNMPv2-SMI::mvxRealModuleMark ]] || fail "the IETF's module is not the one loaded: $with"
oid_with=$(in_installed with-ietf snmptranslate -m MVX-HEALTH-MIB -On -IR mvxHealthMib 2>&1) ||
  fail "the MIB does not load over the IETF's modules: $oid_with"
[[ $oid_with == "$oid" ]] || fail "mvxHealthMib is $oid_with over the IETF's modules, $oid over the stand-ins"
# The README's words for the administrator, as installed.
machine=/usr/share/mvxhost/machines/corvina.json
inventory=$(in_installed without-ietf mvxhost --machine "$machine" inventory Cpu 2>&1) ||
  fail "the inventory of a gallery machine: $inventory"
grep -q "^      cpuSpeed  50$" <<<"$inventory" || fail "the inventory does not show the processors: $inventory"
status=0
verdict=$(in_installed without-ietf mvxhost --machine "$machine" check 2>/dev/null) || status=$?
[[ $status -eq 1 ]] || fail "check on corvina ended with $status, not 1 (WARNING): $verdict"
grep -q "^MVXHLTH WARNING: .* | 'critical_entries'=2;;;0 " <<<"$(head -1 <<<"$verdict")" ||
  fail "check's status line: $verdict"
if command -v jq >/dev/null; then
  speed=$(in_installed without-ietf mvxhost --machine "$machine" --json inventory Cpu 2>/dev/null |
          jq '.keys[].values[].fields.cpuSpeed' | sort -u)
  [[ $speed == 50 ]] || fail "jq does not find cpuSpeed by its name: $speed"
else
  echo "jq is missing: the JSON query is not checked"
fi
echo "installed: the programs find their libraries; snmptranslate loads MVX-HEALTH-MIB ($oid) without -M;"
echo "           the inventory, the plugin's verdict and a field by its name with jq, as the README says"
