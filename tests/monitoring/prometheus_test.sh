#!/usr/bin/env bash
# A real Prometheus loading monitoring/stellix-rules.yaml and scraping a real stellix-stat on the
# stand-in (this machine's figures), with a password, as an operator sets it up, and, where the
# OpenTelemetry modules are built, an application under the OpenTelemetry Java agent with our
# extension (the labels of another path: otel_scope_name). Then every recording rule and every
# query of monitoring/stellix-dashboard.json must give the series, and the value, that an
# expression of the test's own over the scraped families gives at the same instant (the table
# below; a rule or a dashboard query missing from it fails the test), every rule of the figures a
# series for each target. The exporter's refusals are made to happen, so their rates are not just
# zero; no alert may fire on a machine at rest; the session id and the build shown are the ones
# /metrics says.
#
# prometheus_test.sh <source dir> <java> <class path of stellix-stat> <folder of the JNI libraries>
#                    [<the OpenTelemetry Java agent's jar, or @ and a Java argument file naming it on its
#                     class path> <our extension's jar>]
set -euo pipefail
# A port below the kernel's ephemeral range, at random: within the range, the ports the gate's other
# tests are given for their own sockets (port 0, and every client's) take a fixed pick now and then.
unclaimed_port() {
  local low
  low=$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -gt 11000 ] || low=32768
  echo $((10000 + RANDOM % (low - 10000)))
}
source_dir=$1 java=$2 class_path=$3 library_dir=$4 otel_agent=${5:-} otel_extension=${6:-}
rules=$source_dir/monitoring/stellix-rules.yaml
dashboard=$source_dir/monitoring/stellix-dashboard.json
for tool in prometheus curl jq htpasswd; do
  command -v $tool >/dev/null || { echo "STELLIX-SKIP: $tool is not installed (tests/packages.txt)"; exit 77; }
done

scratch=$(mktemp -d)
pids=()
# Every process started here ends: each runs under timeout, and is stopped (then waited for) at exit.
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- stellix-stat's stderr"; cat "$scratch/stat.err" 2>/dev/null || true
  echo "--- prometheus's log (last lines)"; tail -n 20 "$scratch/prometheus.log" 2>/dev/null || true
  exit 1
}

# ---- stellix-stat --listen, its users in a web configuration file -----------------------------
password=scrape-me
printf '%s' "$password" >"$scratch/password"
hash=$(htpasswd -nbBC 4 prometheus "$password" | cut -d: -f2)
printf 'basic_auth_users:\n  prometheus: %s\n' "$hash" >"$scratch/web.yml"
# Its output file exists before it starts, so the poll below never reads a file the background
# shell has yet to open (sed would fail on it, and end the script).
: >"$scratch/stat.out"
timeout -k 5 240 "$java" -Xcheck:jni --enable-native-access=ALL-UNNAMED -Djava.library.path="$library_dir" \
  -cp "$class_path" com.orvanta.stellix.exporter.cli.StellixStat \
  --listen 127.0.0.1:0 --web-config "$scratch/web.yml" >"$scratch/stat.out" 2>"$scratch/stat.err" &
pids+=($!)
target=""
for _ in $(seq 150); do
  target=$(sed -n 's|.*http://\(127\.0\.0\.1:[0-9]*\)/metrics.*|\1|p' "$scratch/stat.out" | head -n 1)
  [ -n "$target" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || fail "stellix-stat ended before it listened: $(cat "$scratch/stat.out")"
  sleep 0.2
done
[ -n "$target" ] || fail "stellix-stat named no address within 30 s"
echo "stellix-stat serves http://$target/metrics"

# ---- an application under the OpenTelemetry Java agent, our extension publishing the figures ---
agent_target=""
if [[ $otel_agent == @* ]]; then
  otel_agent=$(grep -o '[^:"]*/opentelemetry-javaagent/[^/]*/opentelemetry-javaagent-[0-9][^:/"]*\.jar' "${otel_agent#@}" | head -n 1) ||
    fail "no OpenTelemetry Java agent on the class path of ${otel_agent#@}"
fi
if [ -n "$otel_agent" ]; then
  # An application of its own (the agent does not start in a JDK tool such as the source launcher).
  printf 'class Idle { public static void main(String[] a) throws Exception { Thread.sleep(200_000); } }\n' \
    >"$scratch/Idle.java"
  "$(dirname "$java")/javac" -d "$scratch/idle" "$scratch/Idle.java" || fail "javac beside $java compiles no Idle.java"
  agent_port=$(unclaimed_port)
  timeout -k 5 240 "$java" -Xcheck:jni --enable-native-access=ALL-UNNAMED -Djava.library.path="$library_dir" \
    -javaagent:"$otel_agent" -Dotel.javaagent.extensions="$otel_extension" -Dotel.javaagent.logging=simple \
    -Dotel.metrics.exporter=prometheus -Dotel.exporter.prometheus.host=127.0.0.1 \
    -Dotel.exporter.prometheus.port=$agent_port -Dotel.traces.exporter=none -Dotel.logs.exporter=none \
    -Dotel.instrumentation.runtime-telemetry.enabled=false -cp "$scratch/idle" Idle >"$scratch/agent.out" 2>&1 &
  pids+=($!)
  agent_target=127.0.0.1:$agent_port
  echo "the OpenTelemetry Java agent's exporter at http://$agent_target/metrics"
else
  echo "no OpenTelemetry Java agent given (a build without Maven Central): /metrics alone is scraped"
fi

# ---- Prometheus: scrapes and evaluates every second -------------------------------------------
cat >"$scratch/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: stellix
    basic_auth:
      username: prometheus
      password_file: $scratch/password
    static_configs:
      - targets: ['$target']
EOF
[ -z "$agent_target" ] || cat >>"$scratch/prometheus.yml" <<EOF
  - job_name: otel-agent
    static_configs:
      - targets: ['$agent_target']
EOF
# A port nobody holds: picked at random, again if it was taken after all.
api=""
for _ in 1 2 3 4 5; do
  port=$(unclaimed_port)
  timeout -k 5 240 prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/data" \
    --web.listen-address=127.0.0.1:$port >"$scratch/prometheus.log" 2>&1 &
  prometheus_pid=$!
  for _ in $(seq 100); do
    if curl -sf --max-time 2 "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1; then api=http://127.0.0.1:$port; break 2; fi
    kill -0 $prometheus_pid 2>/dev/null || break
    sleep 0.2
  done
  kill -TERM $prometheus_pid 2>/dev/null || true
  wait $prometheus_pid 2>/dev/null || true
  grep -q 'address already in use' "$scratch/prometheus.log" || fail "Prometheus did not start"
done
[ -n "$api" ] || fail "Prometheus found no free port in five tries"
pids+=($prometheus_pid)
echo "Prometheus $(prometheus --version 2>&1 | head -n 1 | cut -d' ' -f3) at $api, rules from $rules"

# query EXPR [TIME]: the API's answer, which must be a success.
query() {
  local answer
  answer=$(curl -sf --max-time 5 --data-urlencode "query=$1" ${2:+--data-urlencode "time=$2"} "$api/api/v1/query") ||
    fail "Prometheus did not answer the query $1"
  [ "$(jq -r .status <<<"$answer")" = success ] || fail "the query $1: $answer"
  printf '%s' "$answer"
}
# await EXPR WHAT: until the expression gives a series, within 60 s.
await() {
  for _ in $(seq 240); do
    [ "$(query "$1" | jq '.data.result | length')" -gt 0 ] && return 0
    sleep 0.25
  done
  fail "no $2 within 60 s ($1)"
}

await 'up{job="stellix"} == 1' "successful scrape of stellix-stat"
# Refusals of each kind the rules count, after the first scrape, so that their rates are not 0:
# a wrong password, and a connection that sends nothing (closed after 2 s as a slow request).
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -u prometheus:wrong "http://$target/metrics")
[ "$code" = 401 ] || fail "a wrong password was answered $code, not 401"
timeout -k 1 10 bash -c 'exec 3<>"/dev/tcp/${1%:*}/${1#*:}"; sleep 4' _ "$target" &
pids+=($!)
await 'instance:stellix_exporter_failed_logins:rate5m > 0' "failed login counted"
await 'sum(instance:stellix_exporter_connections_refused:rate5m) > 0' "refused connection counted"
await 'instance:stellix_cpu_used_per_limit:ratio_rate5m{job="stellix"}' "CPU share (two samples of the counter)"
if [ -n "$agent_target" ]; then
  await 'instance:stellix_cpu_used_per_limit:ratio_rate5m{job="otel-agent"}' \
    "CPU share from the agent's exporter ($(tail -n 3 "$scratch/agent.out"))"
fi

# ---- the table: what Prometheus answers, and what it should ------------------------------------
# A rule by the name it records (every target's series), or a dashboard query as the JSON has it
# (stellix-stat's series); then the test's own expression over the scraped families.
table=(
  'instance:stellix_cpu_used_seconds:rate5m|rate(stellix_cpu_used_seconds_total[5m])'
  'instance:stellix_cpu_used_per_limit:ratio_rate5m|rate(stellix_cpu_used_seconds_total[5m]) / (stellix_cpu_limit_hertz / stellix_host_processor_speed_hertz)'
  'instance:stellix_memory_used_per_limit:ratio|stellix_memory_used_bytes / stellix_memory_limit_bytes'
  'instance:stellix_memory_active_per_limit:ratio|stellix_memory_active_bytes / stellix_memory_limit_bytes'
  'instance:stellix_memory_ballooned_per_limit:ratio|stellix_memory_ballooned_bytes / stellix_memory_limit_bytes'
  'instance:stellix_memory_swapped_per_limit:ratio|stellix_memory_swapped_bytes / stellix_memory_limit_bytes'
  'instance:stellix_exporter_connections_refused:rate5m|rate(stellix_exporter_connections_refused_total[5m])'
  'instance:stellix_exporter_failed_logins:rate5m|rate(stellix_exporter_failed_logins_total[5m])'
  'stellix_guest_info{job="$job",instance="$instance"}|stellix_guest_info'
  'stellix_build_info{job="$job",instance="$instance"}|stellix_build_info'
  'instance:stellix_memory_used_per_limit:ratio{job="$job",instance="$instance"}|stellix_memory_used_bytes / stellix_memory_limit_bytes'
  'instance:stellix_memory_active_per_limit:ratio{job="$job",instance="$instance"}|stellix_memory_active_bytes / stellix_memory_limit_bytes'
  'instance:stellix_memory_ballooned_per_limit:ratio{job="$job",instance="$instance"}|stellix_memory_ballooned_bytes / stellix_memory_limit_bytes'
  'stellix_memory_ballooned_bytes{job="$job",instance="$instance"}|stellix_memory_ballooned_bytes'
  'stellix_memory_limit_bytes{job="$job",instance="$instance"}|stellix_memory_limit_bytes'
  'instance:stellix_memory_swapped_per_limit:ratio{job="$job",instance="$instance"}|stellix_memory_swapped_bytes / stellix_memory_limit_bytes'
  'stellix_memory_swapped_bytes{job="$job",instance="$instance"}|stellix_memory_swapped_bytes'
  'instance:stellix_cpu_used_per_limit:ratio_rate5m{job="$job",instance="$instance"}|rate(stellix_cpu_used_seconds_total[5m]) * stellix_host_processor_speed_hertz / stellix_cpu_limit_hertz'
  'instance:stellix_cpu_used_seconds:rate5m{job="$job",instance="$instance"}|rate(stellix_cpu_used_seconds_total[5m])'
  'stellix_cpu_limit_hertz{job="$job",instance="$instance"} / stellix_host_processor_speed_hertz{job="$job",instance="$instance"}|stellix_cpu_limit_hertz / stellix_host_processor_speed_hertz'
  'stellix_up{job="$job",instance="$instance"}|stellix_up'
  'stellix_unavailable_figures{job="$job",instance="$instance"}|stellix_unavailable_figures'
  'instance:stellix_exporter_connections_refused:rate5m{job="$job",instance="$instance"}|rate(stellix_exporter_connections_refused_total[5m])'
  'instance:stellix_exporter_failed_logins:rate5m{job="$job",instance="$instance"}|rate(stellix_exporter_failed_logins_total[5m])'
)
# Whatever the rules record and the dashboard asks is in the table, and nothing else.
sed -n 's/^ *- record: *//p' "$rules" | sort >"$scratch/recorded"
jq -r '.. | objects | select(has("expr")) | .expr' "$dashboard" | sort -u >"$scratch/asked"
printf '%s\n' "${table[@]}" | cut -d'|' -f1 | sort -u >"$scratch/table"
sort -u "$scratch/recorded" "$scratch/asked" | diff - "$scratch/table" >"$scratch/diff" ||
  fail "the table and what the rules record and the dashboard asks differ (< not in the table, > in neither):
$(cat "$scratch/diff")"

# The answer as sorted "labels value" pairs, the labels without the name.
pairs='.data.result | map({k: (.metric | del(.__name__) | to_entries | sort_by(.key) | map("\(.key)=\(.value)") | join(",")), v: .value[1]}) | sort_by(.k)'
# Where the rules took their samples: the instant of the last evaluation. A scrape taken just
# before that instant may land just after it (the rule did not see it, a later query does), so a
# mismatch is tried again at a later evaluation, eight times at most.
for attempt in 1 2 3 4 5 6 7 8; do
  at=$(query 'timestamp(instance:stellix_memory_used_per_limit:ratio)' | jq -r '.data.result[0].value[1]')
  mismatches=()
  for row in "${table[@]}"; do
    asked=${row%%|*} expected=${row#*|}
    substituted=${asked//\$job/stellix}
    substituted=${substituted//\$instance/$target}
    [[ $substituted == *\$* ]] && fail "a variable other than \$job and \$instance in $asked"
    got=$(query "$substituted" "$at" | jq -c "$pairs")
    want=$(query "$expected" "$at" | jq -c "$pairs")
    # A dashboard query asks for the chosen target's series alone.
    [[ $asked == *\$instance* ]] && of_target=true || of_target=false
    verdict=$(jq -rn --argjson got "$got" --argjson want "$want" --arg target "$target" --argjson of_target $of_target '
      (if $of_target then $want | map(select(.k | split(",") | index("instance=\($target)"))) else $want end) as $want
      | if ($got | length) == 0 then "no series"
      elif ($got | map(.k)) != ($want | map(.k)) then "the series \($got | map(.k)), not \($want | map(.k))"
      elif $of_target and any($got[]; .k | split(",") | index("instance=\($target)") | not) then "a series not of the target"
      elif [range($got | length) as $i | ($got[$i].v | tonumber) as $a | ($want[$i].v | tonumber) as $b
            | (($a - $b) | fabs) <= 1e-9 * ([($a | fabs), ($b | fabs), 1e-300] | max)] | all then "ok"
      else "the value \($got | map(.v)), not \($want | map(.v))" end')
    [ "$verdict" = ok ] || mismatches+=("$asked: $verdict")
  done
  [ ${#mismatches[@]} = 0 ] && break
  printf 'at %s, %d of %d differ (a scrape between evaluation and query?), first: %s\n' \
    "$at" ${#mismatches[@]} ${#table[@]} "${mismatches[0]}"
  sleep 1
done
[ ${#mismatches[@]} = 0 ] || fail "$(printf '%s\n' "${mismatches[@]}")"
echo "at $at, every one of the ${#table[@]} rules and dashboard queries gave its series and value:"
for name in $(cat "$scratch/recorded"); do
  printf '  %-55s %s\n' "$name" "$(query "$name{job=\"stellix\"}" "$at" | jq -r '.data.result | map(.value[1]) | join(" ")')"
done

# Each rule of the figures gave the agent's target a series too, under that path's labels.
if [ -n "$agent_target" ]; then
  for name in $(grep -v exporter "$scratch/recorded"); do
    labels=$(query "$name{job=\"otel-agent\"}" "$at" | jq -c '.data.result[0].metric // empty | del(.__name__)')
    [[ $labels == *'"otel_scope_name":"com.orvanta.stellix"'* ]] ||
      fail "$name gave the agent's target no series of its labels: ${labels:-none}"
  done
  echo "every rule of the figures gave the agent's target a series too, as $labels"
fi

# Within what the figures can be on this machine, too.
in_range() {  # EXPR LOW HIGH
  local value
  value=$(query "$1" "$at" | jq -r '.data.result[0].value[1]')
  jq -en --arg v "$value" "(\$v | tonumber) >= $2 and (\$v | tonumber) <= $3" >/dev/null ||
    fail "$1 is $value, not within [$2, $3]"
}
for figure in used active ballooned swapped; do in_range "instance:stellix_memory_${figure}_per_limit:ratio{job=\"stellix\"}" 0 1; done
in_range 'instance:stellix_cpu_used_per_limit:ratio_rate5m{job="stellix"}' 0 1.05
in_range 'instance:stellix_exporter_failed_logins:rate5m' 1e-9 1
in_range 'instance:stellix_exporter_connections_refused:rate5m{reason="slow_request"}' 1e-9 1

# Every rule evaluates without error; no alert fires on a machine at rest.
unhealthy=$(curl -sf --max-time 5 "$api/api/v1/rules" |
  jq -r '[.data.groups[].rules[] | select(.health != "ok") | "\(.name): \(.lastError)"] | join("\n")')
[ -z "$unhealthy" ] || fail "rules that do not evaluate:
$unhealthy"
firing=$(query 'ALERTS{alertstate="firing"}' | jq -r '.data.result | map(.metric.alertname) | join(" ")')
[ -z "$firing" ] || fail "alerts firing on a machine at rest: $firing"
echo "every rule healthy, no alert firing"

# The session id and the build the dashboard shows are those /metrics gives.
metrics=$(curl -sf --max-time 5 -u "prometheus:$password" "http://$target/metrics") || fail "no /metrics"
for shown in 'stellix_guest_info|session_id' 'stellix_guest_info|resource_pool_path' 'stellix_build_info|version'; do
  family=${shown%|*} label=${shown#*|}
  stored=$(query "$family" "$at" | jq -r ".data.result[0].metric.$label")
  grep -qF "$label=\"$stored\"" <<<"$(grep "^$family{" <<<"$metrics")" ||
    fail "$family's $label is \"$stored\" in Prometheus, but /metrics says: $(grep "^$family{" <<<"$metrics")"
  echo "  $label: $stored"
done

# Both end within their bounds, stellix-stat by SIGTERM as its service manager ends it.
kill -TERM "${pids[@]}" 2>/dev/null || true
stat_exit=0
wait "${pids[0]}" || stat_exit=$?
[ "$stat_exit" = 143 ] || fail "stellix-stat ended with $stat_exit on SIGTERM, not 143"
for pid in "${pids[@]:1}"; do wait "$pid" 2>/dev/null || true; done
pids=()
# What the JVMs said under -Xcheck:jni, for the test's own check of its warnings.
cat "$scratch/stat.err"
[ -z "$agent_target" ] || grep -v '^\[otel' "$scratch/agent.out" || true
echo "Prometheus on the rules and the dashboard's queries: every series as expected"
