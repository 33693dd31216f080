#!/usr/bin/env bash
# The music of two Debian games (Protracker modules) for the module player's oracle tests, kept in
# $MV_TESTDATA/modules (default /var/cache/marivelle-testdata/modules); fetched once.
set -euo pipefail
dest="${MV_TESTDATA:-/var/cache/marivelle-testdata}/modules"
[ -f "$dest/.complete" ] && exit 0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# apt-get download writes into the current folder; the sandbox user cannot, so it runs as the caller.
apt-get download -o APT::Sandbox::User=root tecnoballz-data circuslinux-data > /dev/null
for deb in ./*.deb; do dpkg-deb -x "$deb" unpacked; done
mkdir -p "$dest"
find unpacked -name '*.mod' -exec cp {} "$dest/" \;
touch "$dest/.complete"
