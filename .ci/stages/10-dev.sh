# The whole test suite on the default build (SLEEF paths), warnings as errors.
case "$1" in
packages) ;;
run)
    set -euo pipefail
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    ctest --preset dev -j "$(nproc)"
    ;;
esac
