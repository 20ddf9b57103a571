#!/bin/sh
# The floor benchmarks in one command: the complete grid against one FFT of
# Stein's embedding (Google Benchmark), then the complete line against a
# numpy Davies-Harte path (one Python process), both on one core.
#
#   bench/floor/run.sh [BUILD_DIR] [CPU]
#
# BUILD_DIR is a configured build tree with the benchmarks (default
# build/release; built here first), CPU the core to pin to (default 2).
# Prints Markdown tables; needs Debian's python3-numpy and python3-scipy.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build/release"}
cpu=${2:-2}
python=/usr/bin/python3  # Debian's, which python3-numpy and python3-scipy serve

cmake --build "$build" --target quorval_bench_floor Quorval >&2
report=$(mktemp)
trap 'rm -f "$report"' EXIT

echo "CPU: $(lscpu | sed -n 's/^Model name: *//p'), pinned to core $cpu; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
taskset -c "$cpu" "$build/bench/quorval_bench_floor" --benchmark_out="$report" \
    --benchmark_out_format=json >&2
"$python" "$root/bench/floor/floor_table.py" "$report"
echo
taskset -c "$cpu" "$python" "$root/bench/floor/davies_harte.py" \
    --library "$build/src/libQuorval.so"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
