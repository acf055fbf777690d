#!/usr/bin/env bash
# Checks the Debian package as Debian checks packages, then runs what it holds:
#
#   scripts/check-package.sh [DEB] [BUILD_DIR]
#
# DEB defaults to the newest build/package/*.deb, BUILD_DIR (where the session check
# program is built) to build/default. Each check prints one line; the last line is
# "package: N passed, N failed".
#   lintian       no error, and no warning but the ones the README explains
#   desktop-file  desktop-file-validate on the entry
#   appstream     appstreamcli validate --no-net on the metainfo
#   contents      exactly the expected files, none naming the build or source tree, and
#                 no maintainer scripts
#   session       the unpacked agent under Xvfb: its status item registers, its sign-in
#                 page draws, it quits (tests/backend/linux/package_check.cpp)
set -uo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls -t build/package/*.deb 2>/dev/null | head -1)}
build_dir=${2:-build/default}
[ -f "$deb" ] || { echo "check-package: no package (scripts/package.sh builds it)"; exit 1; }

readonly name=tessaro-dorvik app_id=com.tessaro.dorvik
# Warnings that stay, each explained in the README ("Installing"). Nothing else may warn.
readonly lintian_explained=(
)

passed=0 failed=0
result() {  # NAME OK [DETAILS]
  if [ "$2" = 0 ]; then
    passed=$((passed + 1)); echo "package: $1 ok"
  else
    failed=$((failed + 1)); echo "package: $1 FAILED"; [ -n "${3:-}" ] && printf '%s\n' "$3"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

suppress=$(IFS=,; echo "${lintian_explained[*]}")
out=$(lintian --fail-on error,warning ${suppress:+--suppress-tags "$suppress"} "$deb" 2>&1)
result lintian $? "$out"

out=$(desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop" 2>&1)
rc=$?; [ -n "$out" ] && rc=1  # hints count too
result desktop-file "$rc" "$out"

out=$(appstreamcli validate --no-net --no-color "$work/root/usr/share/metainfo/$app_id.metainfo.xml" 2>&1)
result appstream $? "$out"

# The whole list: the programs, the page module and the files the desktop reads; nothing
# from the build (tests, tools, the artwork's sources) and no path of this machine inside.
expected="./usr/bin/$name -> ../lib/$name/$name
./usr/lib/$name/install.json
./usr/lib/$name/$name
./usr/lib/$name/$name-page.so
./usr/lib/$name/$name-windows
./usr/share/applications/$app_id.desktop
./usr/share/doc/$name/changelog.gz
./usr/share/doc/$name/copyright
$(for png in icons/app/mark-*.png; do s=${png##*/mark-}; s=${s%.png}; echo "./usr/share/icons/hicolor/${s}x${s}/apps/$app_id.png"; done)
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/man/man1/$name.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
listed=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
out=$(diff <(sort <<<"$expected") <(echo "$listed"))
rc=$?
# No maintainer scripts: removing the package removes exactly what it brought.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ')
if [ "$control" != "./control ./md5sums " ]; then
  rc=1; out+=$'\n'"control archive: $control"
fi
for tree in "$PWD/" "$(cd "$build_dir" 2>/dev/null && pwd -P)/"; do
  if hits=$(grep -rlF "$tree" "$work/root"); then
    rc=1; out+=$'\n'"naming $tree: $hits"
  fi
done
result contents "$rc" "$out"

out=$(TQ_PACKAGE_ROOT="$work/root" timeout 120 tests/backend/linux/run_gtk_session.sh \
  "$build_dir/tests/tq_package_check" 2>&1)
result session $? "$out"

echo "package: $passed passed, $failed failed"
[ "$failed" = 0 ]
