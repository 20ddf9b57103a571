# The baseline path on a CPU without AVX or FMA: the test suite's path and
# known-answer tests under QEMU's user-mode emulation of a Westmere core,
# where the dispatcher must pick sse2 and give the same bits as AVX2 here.
case "$1" in
packages) echo qemu-user ;;
run)
    set -euo pipefail
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    emulate=(qemu-x86_64 -cpu Westmere)
    version=$("${emulate[@]}" build/dev/examples/quorval_example_path /dev/null 2>&1)
    echo "$version"
    case "$version" in
    *"(sse2)"*) ;;
    *) echo "no-avx: expected the sse2 path without AVX" >&2; exit 1 ;;
    esac
    "${emulate[@]}" build/dev/tests/quorval_tests \
        --gtest_filter='Paths/*:Seeded*:ReferenceTable*:EdgeCases*:Kernels/*'
    ;;
esac
