#!/usr/bin/env bash
# Builds the Debian package of the agent from a release build:
#
#   scripts/package.sh [-b BUILD_DIR] [-o OUT_DIR]
#
#   -b  the configured and built release tree (default build/default, which
#       scripts/test.sh builds)
#   -o  where the package goes (default build/package)
#
# Writes OUT_DIR/tessaro-dorvik_VERSION_ARCH.deb and prints its path. The programs,
# the page module and install.json ("managed_by": "package") go to
# /usr/lib/tessaro-dorvik, with the link /usr/bin/tessaro-dorvik; the desktop entry, the
# mark in the hicolor theme, the AppStream metainfo, the manual page, the copyright file
# and the changelog go where the system looks for them. Dependencies come from the
# programs' shared libraries (dpkg-shlibdeps). No maintainer scripts: removing the
# package removes every file it brought.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "package: $*" >&2; exit 1; }

build_dir="build/default" out_dir="build/package"
while getopts "b:o:" opt; do
  case $opt in
    b) build_dir=$OPTARG ;;
    o) out_dir=$OPTARG ;;
    *) die "unknown option" ;;
  esac
done
[ -f "$build_dir/CMakeCache.txt" ] || die "no configured build in $build_dir"
for tool in dpkg-deb dpkg-shlibdeps fakeroot jq strip gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

readonly name=tessaro-dorvik
readonly libdir=/usr/lib/$name
app_id=$(sed -n 's/^set(TQ_APP_ID "\(.*\)")$/\1/p' CMakeLists.txt)
app_name=$(sed -n 's/^set(TQ_APP_NAME "\(.*\)")$/\1/p' CMakeLists.txt)
[ -n "$app_id" ] && [ -n "$app_name" ] || die "TQ_APP_ID or TQ_APP_NAME not found in CMakeLists.txt"
arch=$(dpkg --print-architecture)
maintainer="Tessaro Dorvik <packages@tessaro-dorvik.com>"
# Reproducible: every date and file time is the last commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

mkdir -p "$out_dir"
work=$(mktemp -d "$(cd "$out_dir" && pwd)/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps reads debian/control and expects the files under debian/PACKAGE.
root="$work/debian/$name"
mkdir -p "$root"

# The programs and the page module, as the per-user install has them.
DESTDIR="$root" cmake --install "$build_dir" --prefix "$libdir" --component app >/dev/null
[ -x "$root$libdir/$name" ] || die "$build_dir has no agent to install (build it first)"
version=$(jq -r .version "$root$libdir/install.json")
[ -n "$version" ] && [ "$version" != null ] || die "install.json has no version"
jq --arg command "/usr/bin/$name" '.managed_by = "package" | .command = $command' \
  "$root$libdir/install.json" >"$work/install.json"
install -m 0644 "$work/install.json" "$root$libdir/install.json"
# Stripped as Debian's dh_strip does it.
strip --remove-section=.comment --remove-section=.note "$root$libdir/$name" "$root$libdir/$name-windows"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root$libdir/$name-page.so"
chmod 0644 "$root$libdir/$name-page.so"

mkdir -p "$root/usr/bin"
ln -s "../lib/$name/$name" "$root/usr/bin/$name"

# The desktop entry, by the windows' application id; the program from the PATH and the
# icon from the theme.
mkdir -p "$root/usr/share/applications"
sed -e "s|@TQ_APP_NAME@|$app_name|" -e "s|@TQ_DESKTOP_EXEC@|$name|" -e "s|@TQ_DESKTOP_ICON@|$app_id|" \
  -e "s|@TQ_APP_ID@|$app_id|" packaging/desktop-entry.in >"$root/usr/share/applications/$app_id.desktop"

for png in icons/app/mark-*.png; do
  size=${png##*/mark-}
  size=${size%.png}
  install -D -m 0644 "$png" "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
install -D -m 0644 icons/mark.svg "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"

release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
mkdir -p "$root/usr/share/metainfo"
sed -e "s|@TQ_APP_ID@|$app_id|g" -e "s|@TQ_APP_NAME@|$app_name|" -e "s|@VERSION@|$version|" \
  -e "s|@DATE@|$release_date|" packaging/deb/metainfo.xml.in >"$root/usr/share/metainfo/$app_id.metainfo.xml"

install -d "$root/usr/share/man/man1"
gzip -9n <packaging/deb/$name.1 >"$root/usr/share/man/man1/$name.1.gz"

doc="$root/usr/share/doc/$name"
install -D -m 0644 packaging/deb/copyright "$doc/copyright"
{
  echo "$name ($version) stable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# Dependencies: the shared libraries of the three programs, as the Debian archive names
# them.
cat >"$work/debian/control" <<CONTROL
Source: $name

Package: $name
Architecture: any
CONTROL
depends=$(cd "$work" && dpkg-shlibdeps -O \
  "debian/$name$libdir/$name" "debian/$name$libdir/$name-windows" "debian/$name$libdir/$name-page.so" \
  2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Suggests: gnome-shell-extension-appindicator
Section: utils
Priority: optional
Description: Tessaro Dorvik time tracker: the desktop agent
 The agent that members of a Tessaro Dorvik workspace run all day: they sign
 in, accept the workspace's tracking policy, pick a project and start a timer
 from its status item. While a timer runs it reports the working minutes with
 input counts, idle time and the application in front, takes the screenshots
 the workspace's policy asks for, and keeps the time through network outages.
 .
 On GNOME the status item needs the AppIndicator extension.
CONTROL

# Directories 0755 and files 0644 (programs 0755), owned by root, times from the commit.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f ! -path "$root$libdir/$name" ! -path "$root$libdir/$name-windows" -exec chmod 0644 {} +
find "$root" -newermt "@$SOURCE_DATE_EPOCH" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
touch --date="@$SOURCE_DATE_EPOCH" "$root/DEBIAN/md5sums"

deb="$out_dir/${name}_${version}_${arch}.deb"
fakeroot dpkg-deb --build --root-owner-group -Zxz "$root" "$deb" >/dev/null
echo "$deb"
