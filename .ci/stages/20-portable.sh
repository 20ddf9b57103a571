# The portable build (no SLEEF), warnings as errors, with its test suite.
case "$1" in
packages) ;;
run)
    set -euo pipefail
    cmake --preset portable >/dev/null
    cmake --build --preset portable -j "$(nproc)"
    ctest --preset portable -j "$(nproc)"
    ;;
esac
