# Host programs in other languages (C with dlopen, Fortran, Python ctypes with
# and without numpy, R's .C) and the installed-package consumer. Their tests
# belong to the dev and portable suites, which the earlier stages run; this
# stage makes sure that here, with every language installed, none of them
# was skipped.
case "$1" in
packages) echo gfortran python3-numpy r-base-core ;;
run)
    set -euo pipefail
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    log=build/dev/host-tests.log
    ctest --preset dev -L 'host|package' | tee "$log"
    if grep -E '\*\*\*Skipped|Not Run' "$log"; then
        echo "45-hosts: a host test was skipped although its language is installed" >&2
        exit 1
    fi
    ;;
esac
