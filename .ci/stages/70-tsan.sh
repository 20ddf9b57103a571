# The threads test under ThreadSanitizer: concurrent calls on shared inputs
# must be free of data races, not only give the right bits.
case "$1" in
packages) ;;
run)
    set -euo pipefail
    start=$SECONDS
    cmake --preset tsan >/dev/null
    cmake --build --preset tsan -j "$(nproc)" --target quorval_threads_tests quorval_fast_team_tests
    # ThreadSanitizer needs a fixed memory layout, which some kernels'
    # address randomisation breaks; run without it where that is allowed.
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        setarch "$(uname -m)" -R ctest --preset tsan
    else
        ctest --preset tsan
    fi
    echo "70-tsan: $((SECONDS - start)) s"
    ;;
esac
