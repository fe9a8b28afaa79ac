#!/usr/bin/env bash
# Installs every Debian package that building, testing and the end-to-end run need,
# including the aarch64 cross build (Debian's cross toolchain, the arm64 -dev
# packages through multiarch, and qemu-user to run its tests).
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config file binutils
  # the check of the unity batches (tests/check_unity_batches.py)
  universal-ctags
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libcjson-dev
  libdbus-1-dev dbus dbus-bin
  libbiometric-dev libglib2.0-dev libusb-1.0-0-dev libfprint-2-dev
  biometric-auth biometric-utils polkitd
  # the framework's PAM module and its helper, and a PAM client for the login flows
  libpam-biometric pamtester
  libsqlite3-dev python3 sqlite3 util-linux procps
  # the fuzz targets: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # aarch64 cross build and its emulated tests
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
  libc6:arm64 libstdc++6:arm64
  libssl-dev:arm64 libcjson-dev:arm64 libdbus-1-dev:arm64
  libglib2.0-dev:arm64 libusb-1.0-0-dev:arm64 libfprint-2-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libsqlite3-dev:arm64
  # what the unpacked arm64 libbiometric0 needs (see scripts/aarch64-root.sh)
  libsqlite3-0:arm64 libuuid1:arm64
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Before any apt-get update: the arm64 package lists come with it.
# Each answer is read whole before it is looked at: a reader that stops at the
# first match (grep -q) could kill the writer with SIGPIPE under pipefail.
foreign="$(dpkg --print-foreign-architectures)"
if [[ $'\n'"$foreign"$'\n' != *$'\n'arm64$'\n'* ]]; then
  $SUDO dpkg --add-architecture arm64
fi

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Installing the framework's PAM module switches it on in the machine's own
# PAM stack (common-auth). The end-to-end run uses it only in a private
# /etc/pam.d: take it out of the machine's logins again, and make sure.
pam_installed_now=0
for p in "${missing[@]}"; do
  if [ "$p" = libpam-biometric ]; then pam_installed_now=1; fi
done
if [ "$pam_installed_now" -eq 1 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO pam-auth-update --remove pam-biometric
  if grep -l pam_biometric /etc/pam.d/common-* 2>/dev/null; then
    echo "install-deps: pam_biometric.so is still in the machine's PAM configuration (above)" >&2
    exit 1
  fi
fi
