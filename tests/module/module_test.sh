#!/usr/bin/env bash
# The jar as the module com.orvanta.stellix: on the module path of the build's
# JDK (17, or the newest in the jdk-latest configuration); granted native access by name on a JDK of 22 or later, with no warning
# left; and linked by jlink into a runtime of its own that has neither jdk.jfr
# nor jdk.httpserver, where stellix-stat still reads every figure and serves /metrics.
# Usage: module_test.sh JAR JAVA   (exit 77: no JDK of 22 or later with jlink here)
set -euo pipefail
jar=$1
java=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/stellix-module.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The jar's natives are extracted into a cache of this run's own.
export XDG_CACHE_HOME=$work/cache
fail() { echo "FAIL: $*" >&2; exit 1; }

# run NAME COMMAND...: runs it within a bound, its output in $work/NAME.out and .err.
run() {
  local name=$1; shift
  timeout 120 "$@" >"$work/$name.out" 2>"$work/$name.err" || fail "$name: exit $? ($*): $(cat "$work/$name.err")"
  echo "--- $name: $*"; cat "$work/$name.out" "$work/$name.err"
}
figures() { grep -q '^session id ' "$work/$1.out" || fail "$1 printed no figures"; }
quiet() { [[ ! -s $work/$1.err ]] || fail "$1 wrote to standard error: $(cat "$work/$1.err")"; }

# The build's JDK (17 takes the grant too, and ignores it).
run build-jdk "$java" --enable-native-access=com.orvanta.stellix -p "$jar" -m com.orvanta.stellix --count 1
figures build-jdk; quiet build-jdk

latest="" best=21
for release in ${STELLIX_JDK_LATEST:-/usr/lib/jvm/*}/release; do
  [[ -f $release ]] || continue
  home=$(dirname "$release")
  major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$release")
  if [[ ${major:-0} -gt $best && -x $home/bin/jlink ]]; then latest=$home best=$major; fi
done
if [[ -z $latest ]]; then
  echo "STELLIX-SKIP: no JDK of 22 or later with jlink in /usr/lib/jvm: no jlink, no native access checks"
  exit 77
fi

# A named module granted by name runs without a warning; without the grant the JDK names it.
run granted "$latest/bin/java" --enable-native-access=com.orvanta.stellix -p "$jar" -m com.orvanta.stellix --count 1
figures granted; quiet granted
run ungranted "$latest/bin/java" -p "$jar" -m com.orvanta.stellix --count 1
grep -q -- '--enable-native-access=com.orvanta.stellix' "$work/ungranted.err" || fail "no warning naming the grant"

run jlink "$latest/bin/jlink" --module-path "$jar" --add-modules com.orvanta.stellix \
  --no-header-files --no-man-pages --strip-debug --output "$work/image"
run modules "$work/image/bin/java" --list-modules
grep -q '^com.orvanta.stellix' "$work/modules.out" || fail "the image lacks the module"
! grep -qE '^(jdk\.jfr|jdk\.httpserver)@' "$work/modules.out" || fail "the image has jdk.jfr or jdk.httpserver"
run image "$work/image/bin/java" --enable-native-access=com.orvanta.stellix -m com.orvanta.stellix --count 1
figures image; quiet image
run image-json "$work/image/bin/java" --enable-native-access=com.orvanta.stellix -m com.orvanta.stellix --json --count 1
# The endpoint is the jar's own server over java.base: the image serves /metrics. Its output file
# exists before it starts, so the poll below never reads a file the background shell has yet to open.
: >"$work/listen.out"
timeout 60 "$work/image/bin/java" --enable-native-access=com.orvanta.stellix -m com.orvanta.stellix \
  --listen 127.0.0.1:0 >"$work/listen.out" 2>"$work/listen.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
url=""
for _ in $(seq 100); do
  url=$(sed -n 's|^stellix-stat: serving \(http://[^ ]*\)$|\1|p' "$work/listen.out")
  [[ -n $url ]] && break
  kill -0 "$server" 2>/dev/null || fail "--listen in the image ended: $(cat "$work/listen.err")"
  sleep 0.1
done
[[ -n $url ]] || fail "--listen in the image did not say where it serves"
curl -sS --max-time 10 "$url" >"$work/scrape.out" || fail "scraping $url from the image failed"
echo "--- listen in the image: $url"; grep -E '^stellix_(up|build_info)' "$work/scrape.out"
grep -qx 'stellix_up 1' "$work/scrape.out" || fail "the image's scrape has no stellix_up 1"
grep -q '^stellix_build_info{version="[0-9]' "$work/scrape.out" || fail "the image's scrape does not know its version"
kill "$server"; wait "$server" 2>/dev/null || true
quiet listen
echo "module tests passed"
