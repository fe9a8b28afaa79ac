#!/usr/bin/env bash
# Unpacks the arm64 packages that multiarch cannot install beside their amd64
# twins into a folder of the build tree: scripts/aarch64-root.sh <folder>
#
# libbiometric-dev and libbiometric0 are not Multi-Arch: same (and
# libbiometric0 depends on systemd), so their arm64 builds would replace the
# amd64 ones that the framework's daemon needs. They are fetched with
# `apt-get download` and unpacked with `dpkg-deb -x`; their .pc file is
# rewritten to point into the folder. Their arm64 dependencies (glib, libusb,
# sqlite, uuid) do co-install and come from scripts/install-deps.sh.
set -euo pipefail

root="${1:?usage: aarch64-root.sh <folder>}"
packages=(libbiometric-dev:arm64 libbiometric0:arm64)

mkdir -p "$root"
root="$(cd "$root" && pwd)"

want="$(for p in "${packages[@]}"; do
  echo "$p $(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ {print $2}')"
done)"
if [ -f "$root/.stamp" ] && [ "$(cat "$root/.stamp")" = "$want" ] && [ -f "$root/pkgconfig/libbiometric.pc" ]; then
  exit 0
fi

rm -rf "$root/usr" "$root/pkgconfig" "$root/debs" "$root/.stamp"
mkdir -p "$root/debs" "$root/pkgconfig"
if ! (cd "$root/debs" && apt-get -o APT::Sandbox::User=root download "${packages[@]}"); then
  # The arm64 package lists may be missing or stale on a machine where
  # every package was already installed.
  apt-get update
  (cd "$root/debs" && apt-get -o APT::Sandbox::User=root download "${packages[@]}")
fi
for deb in "$root"/debs/*.deb; do
  dpkg-deb -x "$deb" "$root"
done

pc="$root/usr/lib/aarch64-linux-gnu/pkgconfig/libbiometric.pc"
[ -f "$pc" ] || { echo "aarch64-root: $pc missing" >&2; exit 1; }
sed "s|^prefix=.*|prefix=$root/usr|" "$pc" > "$root/pkgconfig/libbiometric.pc"
printf '%s' "$want" > "$root/.stamp"
echo "aarch64-root: unpacked ${packages[*]} into $root"
