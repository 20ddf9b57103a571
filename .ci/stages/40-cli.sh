# The quorval tool needs CLI11, libpng, Cairo and NetCDF. The dev stage
# builds it and its tests run in that stage's ctest; this stage makes sure a
# missing package did not quietly leave the tool out of that build.
case "$1" in
packages) echo "libcli11-dev libpng-dev libcairo2-dev libnetcdf-dev util-linux" ;;
run)
    set -euo pipefail
    tool=build/dev/tools/quorval
    if [ ! -x "$tool" ]; then
        echo "40-cli: $tool was not built (see the CMake message about CLI11 and libpng)" >&2
        exit 1
    fi
    "$tool" --version
    # The default threads are the CPUs of the affinity mask, as under a
    # batch system's cpuset, not every core of the machine.
    verbose=$(taskset -c 0 "$tool" grid --nx 16 --ny 16 --seed 1 --verbose --output /dev/null 2>&1)
    if ! grep -q "each call on up to 1 thread$" <<<"$verbose"; then
        echo "40-cli: under taskset -c 0 the tool did not default to one thread:" >&2
        echo "$verbose" >&2
        exit 1
    fi
    ;;
esac
