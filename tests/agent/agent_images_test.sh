#!/usr/bin/env bash
# The agent in jlinked runtimes that hold java.instrument and any of java.management and jdk.jfr:
# started by -javaagent and loaded into a running JVM by jcmd, it publishes what the runtime can
# hold, says in one line each what a missing module leaves out, and never stops the application.
# Usage: agent_images_test.sh JAR JAVA
set -euo pipefail
jar=$1
jdk=$(dirname "$(dirname "$(readlink -f "$2")")")
work=$(mktemp -d "${TMPDIR:-/tmp}/stellix-agent-images.XXXXXX")
app=""
trap '[[ -z $app ]] || kill "$app" 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
fail() { echo "FAIL: $*" >&2; exit 1; }
major=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$jdk/release")

# An application that knows nothing of stellix and needs java.base alone: it reports, by
# reflection, whether the bean is registered and the event type known; with an argument it
# first waits (bounded) until that file exists.
mkdir -p "$work/src" "$work/classes"
cat >"$work/src/Probe.java" <<'EOF'
import java.nio.file.Files;
import java.nio.file.Path;

public final class Probe {
    public static void main(String[] args) throws Exception {
        if (args.length > 0) {
            System.out.println("ready " + ProcessHandle.current().pid());
            for (int i = 0; i < 600 && !Files.exists(Path.of(args[0])); i++) Thread.sleep(100);
        }
        String bean = "absent", event = "absent";
        if (ModuleLayer.boot().findModule("java.management").isPresent()) {
            Object server = Class.forName("java.lang.management.ManagementFactory").getMethod("getPlatformMBeanServer").invoke(null);
            Class<?> names = Class.forName("javax.management.ObjectName");
            Object name = names.getConstructor(String.class).newInstance("com.orvanta.stellix:type=GuestStatistics");
            bean = String.valueOf(Class.forName("javax.management.MBeanServer").getMethod("isRegistered", names).invoke(server, name));
        }
        if (ModuleLayer.boot().findModule("jdk.jfr").isPresent()) {
            Class<?> recorder = Class.forName("jdk.jfr.FlightRecorder");
            Object instance = recorder.getMethod("getFlightRecorder").invoke(null);
            boolean found = false;
            for (Object type : (java.util.List<?>) recorder.getMethod("getEventTypes").invoke(instance)) {
                found |= type.getClass().getMethod("getName").invoke(type).equals("com.orvanta.stellix.GuestStatistics");
            }
            event = String.valueOf(found);
        }
        System.out.println("bean " + bean + ", event " + event);
    }
}
EOF
"$jdk/bin/javac" --release 17 -d "$work/classes" "$work/src/Probe.java"

no_jmx="stellix agent: this runtime has no java.management module, so the bean is not published"
no_jfr="stellix agent: this runtime has no jdk.jfr module, so the event is not published"
# check NAME EXPECTED-OUT EXPECTED-ERR-LINES...: the run's last line of output, and its standard error exactly.
check() {
  local name=$1 out=$2; shift 2
  local expected=""
  for line in "$@"; do expected+="$line"$'\n'; done
  echo "--- $name"; cat "$work/$name.out" "$work/$name.err"
  [[ $(tail -n 1 "$work/$name.out") == "$out" ]] || fail "$name printed $(tail -n 1 "$work/$name.out"), not $out"
  [[ $(cat "$work/$name.err"; echo x) == "${expected}x" ]] || fail "$name's standard error is not: $*"
}

grant=(--enable-native-access=ALL-UNNAMED)
dynamic=()
[[ $major -lt 21 ]] || dynamic=(-XX:+EnableDynamicAgentLoading)
for modules in java.instrument java.instrument,java.management java.instrument,jdk.jfr java.instrument,java.management,jdk.jfr; do
  image=$work/image-${modules//,/-}
  timeout 120 "$jdk/bin/jlink" --add-modules "$modules" --no-header-files --no-man-pages --strip-debug \
    --output "$image" >/dev/null || fail "jlink $modules"
  bean=absent event=absent errs=()
  if [[ $modules == *java.management* ]]; then bean=true; else errs+=("$no_jmx"); fi
  if [[ $modules == *jdk.jfr* ]]; then event=true; else errs+=("$no_jfr"); fi

  name=launch-${modules//,/-}
  timeout 60 "$image/bin/java" "${grant[@]}" -javaagent:"$jar" -cp "$work/classes" Probe \
    >"$work/$name.out" 2>"$work/$name.err" || fail "$name: exit $?: $(cat "$work/$name.err")"
  check "$name" "bean $bean, event $event" "${errs[@]}"

  # Both switched off: nothing to say, whatever the runtime lacks.
  name=off-${modules//,/-}
  timeout 60 "$image/bin/java" -javaagent:"$jar"=jmx=false,jfr=false -cp "$work/classes" Probe \
    >"$work/$name.out" 2>"$work/$name.err" || fail "$name: exit $?: $(cat "$work/$name.err")"
  check "$name" "bean ${bean/true/false}, event ${event/true/false}"

  # Loaded into the running application by jcmd, two options quoted as one argument.
  name=attach-${modules//,/-}
  rm -f "$work/go"
  timeout 60 "$image/bin/java" "${grant[@]}" "${dynamic[@]}" -cp "$work/classes" Probe "$work/go" \
    >"$work/$name.out" 2>"$work/$name.err" &
  app=$!
  for _ in $(seq 300); do grep -q '^ready '  "$work/$name.out" && break; sleep 0.1; done
  grep -q '^ready ' "$work/$name.out" || fail "$name: the application did not start: $(cat "$work/$name.err")"
  pid=$(sed -n 's/^ready //p' "$work/$name.out")
  # The options quoted for jcmd's own parser too: unquoted, it hands the agent the text up to the first comma.
  timeout 60 "$jdk/bin/jcmd" "$pid" JVMTI.agent_load "$jar" '"interval=500ms,jfr=true"' >"$work/$name.jcmd" \
    || fail "$name: jcmd: $(cat "$work/$name.jcmd")"
  touch "$work/go"
  wait "$app" || fail "$name: exit $?: $(cat "$work/$name.err")"
  app=""
  check "$name" "bean $bean, event $event" "${errs[@]}"
done
echo "agent image tests passed (JDK $major)"
