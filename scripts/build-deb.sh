#!/usr/bin/env bash
# Builds the Debian package `corvane` from this tree (debian/) in build/package and prints the
# path of the .deb. Run it again after a change: the build is incremental.
#
#   scripts/build-deb.sh          (as root, or with fakeroot installed)
#
# The build dependencies are those of debian/control; `dpkg-checkbuilddeps` names any missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build/package/debs

dpkg-checkbuilddeps
# All cores unless the caller says otherwise (DEB_BUILD_OPTIONS=parallel=1 for one).
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-parallel=$(nproc)}
# debian/rules directly rather than dpkg-buildpackage: that one cleans first (a full rebuild)
# and writes its results beside the source tree, outside the project.
export CORVANE_DEB_DIR=$out
# dh skips a build it has stamped as done; ninja then rebuilds only what changed.
rm -f debian/debhelper-build-stamp
rm -rf "$out"
mkdir -p "$out"
debian/rules build >&2
if [ "$(id -u)" -eq 0 ]; then
  debian/rules binary >&2
else
  fakeroot debian/rules binary >&2
fi
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb=$out/corvane_${version}_${arch}.deb
test -f "$deb"
echo "$deb"
