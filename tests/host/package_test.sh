#!/usr/bin/env bash
# The Debian package: made with CPack from the build tree, unpacked with
# dpkg-deb into a scratch root, and the host run from there on a machine of
# the gallery, finding its agent library in the unpacked tree.
#
#   package_test.sh BUILD_DIR
# Exits 77 (skipped) when cpack or dpkg-deb is missing.
set -euo pipefail
build=$1
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "cpack or dpkg-deb missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

timeout 600 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no package made"; ls -l "$scratch/out"; exit 1; }
# (Outputs are read whole before grep -q looks at them: with pipefail, a
# writer cut off by grep's early exit would fail the pipe.)
info=$(dpkg-deb --info "${debs[0]}")
grep -q "Package: mvxhost" <<<"$info" || { echo "not the mvxhost package: $info"; exit 1; }
dpkg-deb -x "${debs[0]}" "$scratch/root"

usr=$scratch/root/usr
for f in bin/mvxhost lib/mvxhost/libmvxhlth.so share/man/man1/mvxhost.1 share/mvxhost/machines/corvina.json \
         share/mvxhost/examples/corvina.mvx share/doc/mvxhost/script.md; do
  [[ -e $usr/$f ]] || { echo "missing from the package: $f"; exit 1; }
done

version=$("$usr/bin/mvxhost" --version)
grep -q "^mvxhost " <<<"$version" || { echo "--version from the package failed: $version"; exit 1; }
# The agent library it finds is the packaged one.
grep -qx "library $usr/lib/mvxhost/libmvxhlth.so" <<<"$version" || { echo "not the packaged library: $version"; exit 1; }
status=0
timeout 120 "$usr/bin/mvxhost" --machine "$usr/share/mvxhost/machines/corvina.json" \
  --script "$usr/share/mvxhost/examples/corvina.mvx" >"$scratch/tour.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || { cat "$scratch/tour.txt"; echo "the tour from the package ended with status $status"; exit 1; }
# The library loaded is the packaged one: the start result and the decoded store show it ran.
grep -qx "result 0" "$scratch/tour.txt" || { echo "start did not succeed"; exit 1; }
grep -q "Expansion board, Bank 3" "$scratch/tour.txt" || { echo "the tour does not show its case"; exit 1; }
# The platform library too.
libraries=$(ldd "$usr/bin/mvxhost")
grep -q "libmvxsim.so => $scratch/root/" <<<"$libraries" || { echo "libmvxsim not from the package: $libraries"; exit 1; }
echo "package ${debs[0]##*/} installs and runs"
