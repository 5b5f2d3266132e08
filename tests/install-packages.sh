#!/usr/bin/env bash
# Installs the Debian packages a list names (tests/packages.txt: a package a
# line, '#' comments) that are not installed yet. As root it adds the i386
# architecture when a package needs it and runs apt-get; otherwise it prints
# the commands to run as root and fails. Quiet when nothing is missing.
set -euo pipefail
list=${1:-$(dirname "$0")/packages.txt}
mapfile -t packages < <(sed 's/#.*//' "$list" | awk 'NF { print $1 }')

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian system: install the equivalents of ${packages[*]}" >&2
  exit 1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

add_i386=0
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "The tests need Debian packages that are not installed. As root, run:" >&2
  [ "$add_i386" = 0 ] || echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing what the tests need: ${missing[*]}"
[ "$add_i386" = 0 ] || dpkg --add-architecture i386
# Another install in progress holds dpkg's lock: wait for it rather than fail.
apt=(apt-get -q -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
