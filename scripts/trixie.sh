#!/usr/bin/env bash
# Builds Corvane in a Debian 13 ("trixie") chroot and runs there the tests that concern a
# desktop or the platform: the unit tests of the platform, the agent and the windows, the agent
# on KWin 6, GNOME Shell 48, labwc and Sway, the windows on Wayland, and the Debian package.
# Debian 12 has KWin 5.27 and GNOME Shell 43 only, so the agent's KWin 6 branch and the
# ES-module extension run nowhere else. The core's tests are not run again here: they do not
# depend on the desktop.
#
#   scripts/trixie.sh                  (as root; CORVANE_TRIXIE_ROOT, CORVANE_JOBS to change)
#   CORVANE_TRIXIE_TESTS=REGEX scripts/trixie.sh    (only the ctest tests REGEX matches)
#
# The chroot is kept in $CORVANE_TRIXIE_ROOT (/var/cache/corvane-trixie) and reused by the
# next run; one that a killed run left half made is made again. Every mount is made in a
# private mount namespace and undone on exit, so none outlives the run, even a killed one.
set -euo pipefail

root=${CORVANE_TRIXIE_ROOT:-/var/cache/corvane-trixie}
jobs=${CORVANE_JOBS:-$(nproc)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# Written last into a finished chroot: its absence marks one a killed run left half made.
complete_mark=$root/etc/corvane-trixie-complete
inside_source=/src/corvane
desktop_tests='^e2e\.test_(agent_kwin|agent_gnome|agent_sway|agent_labwc|windows_wayland)$'

# --- inside the chroot --------------------------------------------------------------------

if [ "${1:-}" = "--inside" ]; then
  cd "$inside_source"
  stage() { printf '\n== trixie: %s (%s)\n' "$1" "$(date -u +%T)"; }
  stage "dependencies"
  # A run killed while apt installed leaves packages unpacked but not set up.
  dpkg --configure -a
  bash scripts/install-deps.sh
  stage "build"
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$jobs"
  if [ -n "${CORVANE_TRIXIE_TESTS:-}" ]; then
    ctest --preset dev --verbose -R "$CORVANE_TRIXIE_TESTS"
    exit 0
  fi
  stage "platform tests"
  # The unit tests of the layers over the desktop (GIO, xcb, Qt 6.8), not the core's: their
  # suites, as the test programs list them.
  suites=$(for program in corvane_platform_tests corvane_agent_tests corvane_ui_tests; do
             "build/dev/bin/$program" --gtest_list_tests | sed -n 's/^\([A-Za-z0-9_]*\)\.$/\1/p'
           done | paste -sd'|')
  ctest --preset dev --output-on-failure -j "$jobs" \
    -R "^((${suites})\\.|corvane_ui_qml$|corvane_ui_blur_scaled$)"
  stage "desktop tests"
  # The agent on each desktop, the windows on Wayland. Serial: each test starts a compositor,
  # and a loaded machine delays them past the tests' waits.
  ctest --preset dev --verbose -R "$desktop_tests"
  stage "package"
  DEB_BUILD_OPTIONS=parallel=$jobs python3 -m unittest discover -v -s tests/package
  exit 0
fi

# --- in the private mount namespace ---------------------------------------------------------

if [ "${1:-}" = "--mounted" ]; then
  mounts=()
  unmount() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
      umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}" || true
    done
  }
  trap unmount EXIT
  mount_at() {  # mount_at TARGET MOUNT-ARGS...
    local target=$1
    shift
    mount "$@" "$target"
    mounts+=("$target")
  }
  # The chroot's / must be a mount point of its own: the GNOME Shell sessions make a private
  # mount namespace inside (unshare), which changes the propagation of / and fails otherwise.
  mount_at "$root" --bind "$root"
  mount_at "$root/proc" -t proc proc
  mount_at "$root/sys" -t sysfs sysfs
  mount_at "$root/dev" --rbind /dev
  mount --make-rslave "$root/dev"
  status=0
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    HOME=/root CORVANE_JOBS="$jobs" CI="${CI:-}" \
    CORVANE_TRIXIE_TESTS="${CORVANE_TRIXIE_TESTS:-}" \
    bash "$inside_source/scripts/trixie.sh" --inside || status=$?
  exit "$status"
fi

# --- on the host --------------------------------------------------------------------------

if [ "$(id -u)" -ne 0 ]; then
  echo "trixie.sh: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 1
fi

# The mirror the machine's own Debian comes from, which serves Debian 13 as well.
mirror() {
  local sources=/etc/apt/sources.list.d/debian.sources
  if [ -f "$sources" ]; then
    # The first URI of the first stanza of binary packages that lists the release itself (not
    # its security archive), whatever the order of its fields.
    awk 'function stanza() {
           if (uri != "" && suites != "" && suites !~ /-security/ && types ~ /[ :]deb( |$)/) {
             print uri
             found = 1
             exit
           }
           uri = suites = types = ""
         }
         /^Types:/ { types = $0 }
         /^URIs:/ { uri = $2 }
         /^Suites:/ { suites = $0 }
         /^[[:space:]]*$/ { stanza() }
         END { if (!found) stanza() }' "$sources"
  elif [ -f /etc/apt/sources.list ]; then
    awk '$1 == "deb" && $3 !~ /-security/ { print $2; exit }' /etc/apt/sources.list
  fi
}

make_chroot() {
  local uri partial=$root.partial
  if ! command -v debootstrap >/dev/null; then
    echo "trixie.sh: debootstrap is missing; scripts/install-deps.sh installs it" >&2
    exit 1
  fi
  uri=$(mirror)
  if [ -z "$uri" ]; then
    echo "trixie.sh: no Debian mirror found in the machine's apt sources" >&2
    exit 1
  fi
  # Whatever a killed run left (a half-made chroot, or a partial one) is made again; a mount
  # left inside would make rm remove the host's files, so that stops the run instead.
  for dir in "$root" "$partial"; do
    if [ -e "$dir" ]; then
      if findmnt -rn -o TARGET | grep -q "^$dir\(/\|$\)"; then
        echo "trixie.sh: something is still mounted under $dir; unmount it first" >&2
        exit 1
      fi
      rm -rf --one-file-system "$dir"
    fi
  done
  mkdir -p "$(dirname "$root")"
  debootstrap --variant=minbase trixie "$partial" "$uri"
  cat >"$partial/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $uri
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  rm -f "$partial/etc/apt/sources.list"
  # No service starts inside the chroot when a package is installed.
  printf '#!/bin/sh\nexit 101\n' >"$partial/usr/sbin/policy-rc.d"
  chmod 755 "$partial/usr/sbin/policy-rc.d"
  touch "$partial/etc/corvane-trixie-complete"
  mv "$partial" "$root"
}

# One run at a time uses the chroot: another would copy its tree over this one's build.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

if [ ! -f "$complete_mark" ]; then
  echo "== trixie: making the chroot in $root ($(date -u +%T))"
  make_chroot
else
  echo "== trixie: reusing the chroot in $root"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The tree as git sees it (tracked and new files, nothing ignored), with its times kept so that
# the build in the chroot's copy stays incremental between runs; the build folder stays.
copy=$root$inside_source
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard \
   | while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done \
   | tar --null -T - -cf -) | tar -xf - -C "$copy"

exec unshare --mount --propagation private -- \
  env CORVANE_TRIXIE_ROOT="$root" CORVANE_JOBS="$jobs" \
  CORVANE_TRIXIE_TESTS="${CORVANE_TRIXIE_TESTS:-}" bash "$0" --mounted
