#!/usr/bin/env bash
# Instructions per message of sip_session_bench, for the bench process (both
# sessions) and the stand-in, one at a time and 20 in flight. Each mode runs
# twice under callgrind with a fixed iteration count; the difference of the two
# totals, divided by the difference in messages, leaves out start-up and
# registration. Instruction counts hold under load, wall-clock figures do not.
#
#   bench/sip_session_callgrind.sh [build folder]
#
# libhwy (pulled in through libmpv) runs an instruction valgrind cannot decode
# when it is loaded, and these binaries never call into libmpv: an empty
# library under its name stands in for it while they run under valgrind.
# Under valgrind the stand-in starts slowly: on a busy machine it may miss the
# launcher's time limit, so a run that fails is tried twice more.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo 'void orvo_callgrind_stub(void) {}' >"$work/stub.c"
cc -shared -fPIC -Wl,-soname,libmpv.so.2 -o "$work/libmpv.so.2" "$work/stub.c"

# Prints "<bench total> <stand-in total>" for one run of `filter` with `iterations`.
runOnce() {
  local filter="$1" iterations="$2" out="$work/$1-$2"
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$build/bench" &&
    LD_LIBRARY_PATH="$work" ORVO_BENCH_ITERATIONS="$iterations" ORVO_BENCH_STOP_BEFORE_TEARDOWN=1 \
      QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --trace-children=yes \
      --trace-children-skip='*openssl*' --callgrind-out-file="$out/cg.%p" ./sip_session_bench \
      --benchmark_filter="$filter" --benchmark_repetitions=1 >"$out/log" 2>&1) &
  local job=$!
  # The bench stops itself before its teardown, which kills the stand-in.
  local bench=""
  until [[ -n "$bench" && "$(ps -o stat= -p "$bench")" == T* ]]; do
    if ! kill -0 "$job" 2>/dev/null; then
      grep -v '^==' "$out/log" | tail -3 >&2
      # A bench that aborts leaves its stand-in running.
      local orphan
      orphan="$(grep -m1 'Command: .*orvo_localservice' "$out/log" | sed 's/^==\([0-9]*\)==.*/\1/')"
      [[ -n "$orphan" ]] && kill "$orphan" 2>/dev/null
      return 1
    fi
    sleep 0.5
    bench="$(grep -m1 'Command: \./sip_session_bench' "$out/log" | sed 's/^==\([0-9]*\)==.*/\1/')"
  done
  local standin
  standin="$(grep -m1 'Command: .*orvo_localservice' "$out/log" | sed 's/^==\([0-9]*\)==.*/\1/')"
  callgrind_control -d "$standin" >/dev/null
  for _ in $(seq 600); do
    grep -qs '^totals:' "$out/cg.$standin"* && break
    sleep 0.5
  done
  kill -CONT "$bench"
  wait "$job"
  local benchTotal standinTotal
  benchTotal="$(grep -h '^totals:' "$out/cg.$bench" | awk '{print $2}')"
  standinTotal="$(grep -h '^totals:' "$out/cg.$standin"* | awk '{s += $2} END {print s}')"
  echo "$benchTotal $standinTotal"
}

run() {
  local attempt
  for attempt in 1 2 3; do
    if runOnce "$@"; then
      return 0
    fi
    echo "attempt $attempt of $1 $2 failed" >&2
  done
  return 1
}

# mode, filter, messages per iteration, the two iteration counts
for mode in "one-at-a-time Sequential 1 20 120" "20-in-flight InFlight 20 2 8"; do
  read -r name filter perIteration low high <<<"$mode"
  read -r benchLow standinLow <<<"$(run "$filter" "$low")"
  read -r benchHigh standinHigh <<<"$(run "$filter" "$high")"
  if [[ -z "${standinLow:-}" || -z "${standinHigh:-}" ]]; then
    echo "a run under callgrind failed" >&2
    exit 1
  fi
  messages=$(((high - low) * perIteration))
  echo "$name: bench $(((benchHigh - benchLow) / messages)), stand-in $(((standinHigh - standinLow) / messages)) instructions per message"
done
