# libFuzzer, built with clang under AddressSanitizer and UndefinedBehaviorSanitizer:
# two minutes on the direct kernels (every path against the baseline), two
# minutes on the fast twins (any finite coordinates, every grouping of the
# low-rank components, against the seeded kernels within the bound), two on
# the line at scattered points (any order, repeats, clusters, every seam,
# within the same bound), then two on the remainders (any finite inputs: a
# finite sum or a named status, out untouched on failure). Each target
# starts from its seed corpus, fuzz/corpus, fuzz/corpus-fast,
# fuzz/corpus-scattered and fuzz/corpus-remainder (the inputs that once
# found a fault among them);
# what either finds is kept in the build tree only. A failing input is
# written to build/fuzz/artifacts/.
case "$1" in
packages) echo clang libclang-rt-14-dev ;;
run)
    set -euo pipefail
    start=$SECONDS
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(nproc)" --target quorval_kernels_fuzz quorval_fast_fuzz \
        quorval_scattered_fuzz quorval_remainder_fuzz
    artifacts=build/fuzz/artifacts
    mkdir -p "$artifacts"
    fuzz() {
        local target=$1 found=build/fuzz/corpus-$1 log=build/fuzz/$1.log status=0
        shift
        mkdir -p "$found"
        "build/fuzz/fuzz/quorval_$target" -max_total_time=120 -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$found" "$@" >"$log" 2>&1 || status=$?
        if [ "$status" -ne 0 ]; then
            tail -n 60 "$log"
            echo "80-fuzz: $target failed (exit $status); inputs in $artifacts" >&2
            exit "$status"
        fi
        echo "80-fuzz: $target"
        grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$log"
    }
    fuzz kernels_fuzz fuzz/corpus
    fuzz fast_fuzz fuzz/corpus-fast
    fuzz scattered_fuzz fuzz/corpus-scattered
    fuzz remainder_fuzz fuzz/corpus-remainder
    echo "80-fuzz: $((SECONDS - start)) s"
    ;;
esac
