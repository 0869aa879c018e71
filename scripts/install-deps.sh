#!/usr/bin/env bash
# Installs every Debian package Corvane needs to build, run and test. Safe to run again:
# apt-get skips what is already there. Needs root.
set -euo pipefail

# What Debian 12 and 13 name differently: Boost.URL is versioned in its package name. The
# fuzzing toolchain (scripts/fuzz.sh: clang's libFuzzer and sanitizer runtimes,
# llvm-symbolizer) is clang 14, which the fuzz preset names, so fuzzing runs on Debian 12 only.
# The wlroots compositor labwc (the agent's tests beside Sway) is packaged from Debian 13 on.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case "$codename" in
  bookworm) release_packages=(libboost-url1.81-dev clang-14 libclang-rt-14-dev llvm-14) ;;
  # KWin 6's plugins, among them the window runner that the KWin tests find windows with,
  # are in kwin-common, which kwin-wayland no longer pulls in.
  # Qt's SVG plugins, in libqt6svg6 up to Qt 6.4, are qt6-svg-plugins in Qt 6.8.
  trixie) release_packages=(libboost-url1.83-dev labwc kwin-common qt6-svg-plugins) ;;
  *)
    echo "install-deps.sh: Debian release '$codename' is not known here (bookworm or trixie)" >&2
    exit 1
    ;;
esac

packages=(
  "${release_packages[@]}"
  # making the Debian 13 chroot of scripts/trixie.sh
  debootstrap
  build-essential cmake ninja-build pkg-config git ca-certificates
  # lld lays out corvane's code in the order its start runs it
  lld
  clang-format
  # core
  libtomlplusplus-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libcurl4-openssl-dev
  # internationalised host names, linked statically (libidn2 needs libunistring)
  libidn2-dev libunistring-dev
  # the regular expressions of link patterns, loaded only when a configuration has one
  libpcre2-dev
  # the public suffix list, which `corvane remember` reads to refuse "co.uk" as a domain
  publicsuffix
  # platform
  libglib2.0-dev libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-res0-dev
  desktop-file-utils
  # Wayland: the agent's wlroots route and the windows' activation tokens (wayland-scanner,
  # the protocol files), the agent's KWin and GNOME Shell routes (GDBus, in GLib above)
  libwayland-dev wayland-protocols
  # ui
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects
  qml6-module-qttest qt6-qpa-plugins qt6-wayland libgl-dev adwaita-icon-theme hicolor-icon-theme
  # the startup tokens of the windows: Qt's platform native interface (wl_seat, serials,
  # the X server time) is private API in Qt 6.4
  qt6-base-private-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils imagemagick python3 sqlite3
  # the picker's copied link, read and replaced as another program would
  xclip
  # the picker key benchmark sends its key through XTEST
  libxcb-xtest0-dev
  # tests on real Wayland compositors: Sway (wlroots) with foot and wtype, KWin, GNOME Shell,
  # each in a private D-Bus session
  sway foot wtype kwin-wayland gnome-shell dbus-daemon dbus-bin dbus-user-session
  libglib2.0-bin gjs gir1.2-gtk-3.0
  passwd fonts-dejavu-core
  # the windows read through AT-SPI as a screen reader reads them: the accessibility bus (its
  # launcher reads the desktop's schemas) and pyatspi
  at-spi2-core gsettings-desktop-schemas python3-pyatspi
  # the Debian package (scripts/build-deb.sh, tests/package): building, checking, running it
  debhelper lintian scdoc librsvg2-bin appstream man-db xdg-utils libqt6svg6 gtk-update-icon-cache
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
