#!/usr/bin/env bash
# Checks the aarch64 build: scripts/check-aarch64-export.sh [build-dir]
# - every executable and static library it built is ELF 64-bit ARM aarch64;
# - once quorvenix_k775.so.1.0.1 exists, it is an aarch64 shared object whose
#   only defined dynamic symbol is ops_configure.
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build/aarch64}"
nm=aarch64-linux-gnu-nm
[ -d "$dir" ] || { echo "check-aarch64: $dir missing" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

bad=0
count=0
while IFS= read -r -d '' f; do
  case "$f" in */CMakeFiles/*) continue ;; esac
  kind="$(file -b "$f")"
  case "$kind" in
    ELF*) ;;
    current\ ar\ archive*)
      # Members of a static library: check the first object, taken out
      # whole into a file of its own (no pipe a reader could close early).
      members="$(ar t "$f")"
      member="${members%%$'\n'*}"
      [ -n "$member" ] || { echo "check-aarch64: empty archive: $f" >&2; bad=1; continue; }
      rm -f "$scratch/member"
      ar p "$f" "$member" > "$scratch/member"
      kind="$(file -b "$scratch/member")" ;;
    *) continue ;;
  esac
  count=$((count + 1))
  case "$kind" in
    *"ELF 64-bit"*"ARM aarch64"*) ;;
    *) echo "check-aarch64: not aarch64: $f: $kind" >&2; bad=1 ;;
  esac
done < <(find "$dir" -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \) -print0)
[ "$count" -gt 0 ] || { echo "check-aarch64: nothing built in $dir" >&2; exit 1; }
[ "$bad" -eq 0 ] || exit 1
echo "check-aarch64: $count built files are ELF 64-bit ARM aarch64"

lib="$(find "$dir" -name 'quorvenix_k775.so.1.0.1' -not -path '*/CMakeFiles/*' -print -quit)"
if [ -z "$lib" ]; then
  echo "check-aarch64: quorvenix_k775.so.1.0.1 not built yet; export check not run"
  exit 0
fi

kind="$(file -L -b "$lib")"
case "$kind" in
  *"ELF 64-bit"*"shared object"*"ARM aarch64"*) ;;
  *) echo "check-aarch64: $lib is not an aarch64 shared object: $kind" >&2; exit 1 ;;
esac

# Defined dynamic symbols, without version suffixes. Zero-valued absolute
# symbols are version-script node names, not exports.
exports="$("$nm" -D --defined-only "$lib" | awk '!($2 == "A" && $1 ~ /^0+$/) { sub(/@.*/, "", $3); print $3 }' | sort -u)"
if [ "$exports" != "ops_configure" ]; then
  echo "check-aarch64: $lib must export only ops_configure; it defines:" >&2
  echo "$exports" >&2
  exit 1
fi
echo "check-aarch64: $lib: $kind; exports only ops_configure"
