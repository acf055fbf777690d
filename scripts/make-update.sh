#!/usr/bin/env bash
# Packs an installed agent directory into a signed update: the archive, its minisign
# signature and the release manifest that the update endpoint answers with.
#
#   scripts/make-update.sh -k SECRET_KEY -u DOWNLOAD_BASE_URL [-b BUILD_DIR | -a APP_DIR]
#                          [-o OUT_DIR] [-n NOTES]
#
#   -k  minisign secret key (its public key, Base64-encoded, is the build's
#       TQ_UPDATE_PUBLIC_KEY)
#   -u  where the archive will be downloaded from: https, or http on loopback
#       (the archive's name is appended)
#   -b  build directory to install from (default build/default), or
#   -a  an already installed directory (the layout of `cmake --install`)
#   -o  output directory (default dist/)
#   -n  release notes for the manifest
#
# Writes OUT_DIR/tessaro-dorvik-VERSION-linux-ARCH.tar.gz, the same with .minisig, and
# OUT_DIR/manifest.json.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "make-update: $*" >&2; exit 1; }

key="" url_base="" build_dir="build/default" app_dir="" out_dir="dist" notes=""
while getopts "k:u:b:a:o:n:" opt; do
  case $opt in
    k) key=$OPTARG ;;
    u) url_base=${OPTARG%/} ;;
    b) build_dir=$OPTARG ;;
    a) app_dir=$OPTARG ;;
    o) out_dir=$OPTARG ;;
    n) notes=$OPTARG ;;
    *) die "unknown option" ;;
  esac
done
[ -n "$key" ] || die "a minisign secret key is required (-k)"
[ -f "$key" ] || die "no secret key at $key"
[ -n "$url_base" ] || die "the download base URL is required (-u)"
command -v minisign >/dev/null || die "minisign is not installed (scripts/setup.sh installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$app_dir" ]; then
  [ -f "$build_dir/CMakeCache.txt" ] || die "no configured build in $build_dir"
  app_dir="$work/tessaro-dorvik"
  cmake --install "$build_dir" --prefix "$app_dir" >/dev/null
fi
[ -f "$app_dir/install.json" ] || die "$app_dir is not an installed agent (no install.json)"
[ -x "$app_dir/tessaro-dorvik" ] || die "$app_dir has no executable tessaro-dorvik"
# A package's copy is updated by its package manager; the agent would refuse it as an update.
if grep -q '"managed_by": *"package"' "$app_dir/install.json"; then
  die "$app_dir is the Debian package's copy; publish the package (scripts/package.sh) instead"
fi

field() { sed -n "s/^ *\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$app_dir/install.json" | head -1; }
version=$(field version)
arch=$(field arch)
[ -n "$version" ] && [ -n "$arch" ] || die "install.json lacks the version or the architecture"

mkdir -p "$out_dir"
name="tessaro-dorvik-$version-linux-$arch.tar.gz"
archive="$out_dir/$name"
# The directory's contents at the archive's root, without owners.
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$app_dir" -czf "$archive" .
rm -f "$archive.minisig"
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" \
  -t "tessaro-dorvik $version linux-$arch" >/dev/null

# JSON text: backslashes, quotes and control characters escaped, lines joined with \n.
json_text() {
  awk 'BEGIN { ORS = "" } {
    gsub(/\\/, "\\\\"); gsub(/"/, "\\\""); gsub(/\t/, "\\t"); gsub(/\r/, "")
    if (NR > 1) print "\\n"
    print
  } END { if (NR > 0) print "\\n" }'
}
signature=$(json_text < "$archive.minisig")
notes_json=$(printf '%s' "$notes" | json_text)
notes_json=${notes_json%\\n}
cat > "$out_dir/manifest.json" <<JSON
{
  "version": "$version",
  "notes": "$notes_json",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-$arch": {
      "url": "$url_base/$name",
      "signature": "$signature"
    }
  }
}
JSON
echo "make-update: $archive"
echo "make-update: $archive.minisig"
echo "make-update: $out_dir/manifest.json"
