#!/usr/bin/env bash
# Installs the Debian packages a list names (tests/packages.txt: a package a
# line, '#' comments) that are not installed yet. A line may name several
# packages separated by '|' where Debian releases differ in what they ship
# (an i386 JDK of one version or another): one of them installed satisfies it,
# and the first of them the archive has is the one installed. As root it adds
# the i386 architecture when a package needs it and runs apt-get; otherwise it
# prints the commands to run as root and fails. Quiet when nothing is missing.
set -euo pipefail
list=${1:-$(dirname "$0")/packages.txt}
mapfile -t lines < <(sed 's/#.*//; s/|/ /g' "$list" | awk 'NF { $1 = $1; print }')

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian system: install the equivalents of: $(printf '%s; ' "${lines[@]}")" >&2
  exit 1
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()  # lines none of whose packages is installed
for line in "${lines[@]}"; do
  satisfied=0
  for p in $line; do
    if installed "$p"; then satisfied=1; break; fi
  done
  [ "$satisfied" = 1 ] || missing+=("$line")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# The first package of a line that the archive offers (apt-get update first).
offered() {
  local p policy
  for p in $1; do
    policy=$(apt-cache policy "$p" 2>/dev/null)
    if grep -q 'Candidate: [^(]' <<<"$policy"; then echo "$p"; return 0; fi
  done
  return 1
}

add_i386=0
if printf '%s\n' "${missing[@]}" | grep -q ':i386\b' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "The tests need Debian packages that are not installed. As root, run:" >&2
  [ "$add_i386" = 0 ] || echo "  dpkg --add-architecture i386" >&2
  echo "  apt-get update && apt-get install --no-install-recommends <one of each>: $(printf '[%s] ' "${missing[@]}")" >&2
  exit 1
fi
[ "$add_i386" = 0 ] || dpkg --add-architecture i386
# Another install in progress holds dpkg's lock: wait for it rather than fail.
apt=(apt-get -q -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
chosen=()
for line in "${missing[@]}"; do
  if ! p=$(offered "$line"); then
    echo "None of these is in this release's archive: $line" >&2
    exit 1
  fi
  chosen+=("$p")
done
echo "Installing what the tests need: ${chosen[*]}"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${chosen[@]}"
