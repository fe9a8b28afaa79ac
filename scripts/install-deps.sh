#!/usr/bin/env bash
# Installs every Debian package that building, testing and the end-to-end run need.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config file binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libcjson-dev
  libdbus-1-dev dbus dbus-bin
  libbiometric-dev libglib2.0-dev libusb-1.0-0-dev libfprint-2-dev
  biometric-auth biometric-utils polkitd
  python3 sqlite3 util-linux procps
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
