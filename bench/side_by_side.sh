#!/usr/bin/env bash
# Per-keystroke cost of the live engine beside the peer pinyin engine of ../shared/peer-bench,
# run alternately in one session (the machine's load changes), ROUNDS times each (default 3);
# prints every round and the medians. Usage: bench/side_by_side.sh [ROUNDS] [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
build="${2:-$here/build}"
peer="$here/../shared/peer-bench/run.sh"
[ -f "$peer" ] || { echo "no peer benchmark at $peer" >&2; exit 1; }
ours=()
theirs=()
for ((i = 1; i <= rounds; i++)); do
  line="$(bash "$peer" 2>/dev/null | grep '^rime ' | tail -1)"
  p50="$(sed -E 's/.*p50_ms=([0-9.]+).*/\1/' <<<"$line")"
  p99="$(sed -E 's/.*p99_ms=([0-9.]+).*/\1/' <<<"$line")"
  theirs+=("$p50 $p99")
  out="$("$build/bin/keystroke_bench" --benchmark_filter=BM_LiveKeystrokeOneRun 2>/dev/null |
    grep BM_LiveKeystrokeOneRun)"
  o50="$(sed -E 's/.*p50_ms=([0-9.]+).*/\1/' <<<"$out")"
  o99="$(sed -E 's/.*p99_ms=([0-9.]+).*/\1/' <<<"$out")"
  ours+=("$o50 $o99")
  echo "round $i: peer p50 $p50 p99 $p99 | ours p50 $o50 p99 $o99 (load $(cut -d' ' -f1 /proc/loadavg))"
done
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
pm50="$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f1 | median)"
pm99="$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f2 | median)"
om50="$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | median)"
om99="$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | median)"
echo "medians: peer p50 $pm50 p99 $pm99 | ours p50 $om50 p99 $om99"
