#!/usr/bin/env bash
# Regenerates third_party/sqlite/sqlite3.{c,h} from Debian's sqlite3 source package, with
# Debian's patches applied. Needs root (apt-get), dpkg-dev, tclsh and a C compiler; reaches
# deb.debian.org. The system's own apt sources are left as they are.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/source"
cat >"$work/sources/debian-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt=(apt-get -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
"${apt[@]}" update
(cd "$work/source" && "${apt[@]}" source sqlite3)

tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
mkdir "$tree/build"
(cd "$tree/build" && ../configure --disable-tcl --disable-readline >/dev/null && make sqlite3.c)
cp "$tree/build/sqlite3.c" "$tree/build/sqlite3.h" "$root/third_party/sqlite/"
version=$(cd "$work/source" && ls ./*.dsc | sed 's/.*sqlite3_\(.*\)\.dsc/\1/')
echo "third_party/sqlite: regenerated from Debian's sqlite3 $version; update README.md to match."
