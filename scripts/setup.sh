#!/usr/bin/env bash
# Installs everything the build, the tests and the agent need. Idempotent and quiet:
# one line per step, packages already present are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config git clang libclang-rt-14-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev minisign openssl
  # core libraries
  nlohmann-json3-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  libsodium-dev libarchive-dev libjpeg62-turbo-dev libpng-dev libfreetype-dev
  libcpp-httplib-dev libhowardhinnant-date-dev
  # Linux desktop backend
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libdbusmenu-glib-dev libnotify-dev libsystemd-dev
  # WebKit's web process sandbox
  bubblewrap xdg-dbus-proxy
  libx11-dev libxi-dev libxss-dev libxrandr-dev libxext-dev
  # Wayland sessions: client library, scanner and protocol files
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
  # headless desktop for tests: X server, session bus, keyring, browser
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools x11-utils xdotool imagemagick
  chromium fonts-dejavu-core
  # headless Wayland desktop for tests: compositor, bar (tray host), background, typing
  sway swaybg wtype grim
  # real panels that host the status item in the session tests
  xfce4-panel lxqt-panel
  # headless GNOME Shell with the AppIndicator extension (Ubuntu's tray) for its session test
  gnome-shell gnome-shell-extension-appindicator
  # KDE Plasma 5.27 under Xvfb for its session test: its shell, tray watcher and window manager
  plasma-workspace plasma-desktop kwin-x11
  # the Debian package and the checks Debian runs on one
  dpkg-dev fakeroot lintian desktop-file-utils appstream
  # artwork
  librsvg2-bin
  curl jq bc
)

step() { printf 'setup: %s\n' "$*"; }

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  step "Debian packages: all ${#PACKAGES[@]} present"
else
  step "Debian packages: installing ${#missing[@]} (${missing[*]})"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  step "Debian packages: done"
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  step "Node.js: installing from Debian"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
else
  step "Node.js: $(node --version) present"
fi

if [ -f ui/package-lock.json ]; then
  # Installed for exactly this lock file (its hash, not its time: a checkout or a merge
  # can leave an older lock file beside packages of another).
  lock_sum=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
  if [ "$(cat ui/node_modules/.tq-lock-sha256 2>/dev/null)" = "$lock_sum" ]; then
    step "npm packages: up to date"
  else
    step "npm packages: installing (npm ci)"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || exit 1
    echo "$lock_sum" >ui/node_modules/.tq-lock-sha256
    step "npm packages: done"
  fi
fi
