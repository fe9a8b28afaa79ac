#!/usr/bin/env bash
# Lets the kernel start aarch64 executables through qemu-aarch64 (binfmt_misc),
# so that an emulated test can itself start another aarch64 program (the
# simulated module's executable). Needs root; without systemd nobody else
# registers the handler. Exits 0 when aarch64 programs can be started
# directly afterwards, 1 when not (the caller says what that costs).
# Usage: aarch64-binfmt.sh [name]. The handler it registers is called name
# (default qemu-aarch64); the caller removes it when done
# (echo -1 > /proc/sys/fs/binfmt_misc/<name>). Handlers called
# qvtest-aarch64-* belong to other runs of the tests, which remove them on
# their own; any other aarch64 handler already there is used as it is.
set -uo pipefail

dir=/proc/sys/fs/binfmt_misc
name="${1:-qemu-aarch64}"
case "$name" in ''|*/*|register|status) echo "aarch64-binfmt: bad handler name '$name'" >&2; exit 1 ;; esac
qemu="$(command -v qemu-aarch64 || true)"
[ -n "$qemu" ] || { echo "aarch64-binfmt: qemu-aarch64 not installed" >&2; exit 1; }

if [ ! -w "$dir/register" ]; then
  mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
fi
if [ ! -w "$dir/register" ]; then
  echo "aarch64-binfmt: $dir cannot be mounted here" >&2
  exit 1
fi

# Some other handler (e.g. qemu-user-binfmt under systemd) may already be there.
for f in "$dir"/*; do
  case "$(basename "$f")" in register|status|qvtest-aarch64-*) continue ;; esac
  if grep -q '^enabled' "$f" 2>/dev/null && grep -q 'magic 7f454c460201010000000000000000000200b700' "$f" 2>/dev/null; then
    exit 0
  fi
done

# ELF, 64-bit, little-endian, executable or shared object, machine 183 (aarch64).
# F: the kernel keeps qemu open, so it also works inside private mount namespaces.
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
if ! printf '%s' ":$name:M::$magic:$mask:$qemu:F" > "$dir/register" 2>/dev/null; then
  echo "aarch64-binfmt: registering $qemu failed" >&2
  exit 1
fi
echo "aarch64-binfmt: registered $qemu for aarch64 executables as $name"
