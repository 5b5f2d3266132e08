#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine and runs what it
# installed with no settings at all: the JVM must find the bridge, and the
# bridge the library, unaided; a native consumer finds both through CMake.
# Exit 77 (skipped) when not root: the package is then only built and listed.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$source_dir"
cmake --workflow --preset deb >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
deb=$(ls build/deb/stellixjava_*.deb)
dpkg-deb -c "$deb" | tee "$scratch/contents"
if grep -Ei 'testsupport|stellix_standin|gtest|junit' "$scratch/contents"; then
  echo "FAIL: test support is in the package"; exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is built, not installed"; exit 77
fi
was_installed=0
dpkg-query -W -f='${Status}' stellixjava 2>/dev/null | grep -q 'install ok installed' && was_installed=1
dpkg -i "$deb"
[ "$was_installed" = 1 ] || trap 'dpkg -r stellixjava >/dev/null; rm -rf "$scratch"' EXIT

# No -Djava.library.path, no environment beyond a plain PATH.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin stellix-stat | tee "$scratch/stat"
for figure in "session id" "host processor speed" "CPU limit" "CPU reservation" "CPU shares" "CPU used" \
              "elapsed" "memory limit" "memory reservation" "memory shares" "memory shares (64-bit)" \
              "memory used" "memory active" "memory mapped" "memory shared" "memory shared saved" \
              "memory ballooned" "memory swapped" "memory overhead" "resource pool path"; do
  grep -q "^$figure  " "$scratch/stat" || { echo "FAIL: no row for $figure"; exit 1; }
done
# A figure this machine does not report (code 5) is an answer; any other error is not.
if grep "  error " "$scratch/stat" | grep -v "  error 5: "; then
  echo "FAIL: the installed library answered with an error"; exit 1
fi

cmake -S "$source_dir/tests/install/consumer" -B "$scratch/consumer" -G Ninja >"$scratch/consumer.log" 2>&1 &&
  cmake --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; exit 1; }
env -i "$scratch/consumer/consumer"
echo "installed package works"
