# The quorval tool needs CLI11, libpng, Cairo and NetCDF. The dev stage
# builds it and its tests run in that stage's ctest; this stage makes sure a
# missing package did not quietly leave the tool out of that build.
case "$1" in
packages) echo "libcli11-dev libpng-dev libcairo2-dev libnetcdf-dev" ;;
run)
    set -euo pipefail
    tool=build/dev/tools/quorval
    if [ ! -x "$tool" ]; then
        echo "40-cli: $tool was not built (see the CMake message about CLI11 and libpng)" >&2
        exit 1
    fi
    "$tool" --version
    ;;
esac
