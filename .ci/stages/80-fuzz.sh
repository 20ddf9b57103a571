# Two minutes of libFuzzer on both kernels, built with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer. Starts from the seed corpus
# in fuzz/corpus and keeps what it finds in the build tree only. A failing
# input is written to build/fuzz/artifacts/.
case "$1" in
packages) echo clang libclang-rt-14-dev ;;
run)
    set -euo pipefail
    start=$SECONDS
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(nproc)" --target quorval_kernels_fuzz
    found=build/fuzz/corpus
    artifacts=build/fuzz/artifacts
    mkdir -p "$found" "$artifacts"
    log=build/fuzz/kernels_fuzz.log
    status=0
    build/fuzz/fuzz/quorval_kernels_fuzz -max_total_time=120 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$found" fuzz/corpus >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "80-fuzz: the fuzzer failed (exit $status); inputs in $artifacts" >&2
        exit "$status"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log"
    echo "80-fuzz: $((SECONDS - start)) s"
    ;;
esac
