# The tool's NetCDF and NumPy files, read back by the programs their users
# open them with: xarray and numpy in Python, ncdf4 in R, each with the same
# bits as the CSV of the same run. The tool's own tests (in the dev suite)
# check those bits against the kernels.
case "$1" in
packages)
    echo libnetcdf-dev libcairo2-dev python3-numpy python3-xarray python3-netcdf4 r-cran-ncdf4
    ;;
run)
    set -euo pipefail
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)" --target quorval
    tool="$PWD/build/dev/tools/quorval"
    # The first python3 on PATH that has the Debian packages above.
    python=
    for candidate in $(type -ap python3); do
        if "$candidate" -c 'import numpy, xarray, netCDF4' 2>/dev/null; then
            python=$candidate
            break
        fi
    done
    if [ -z "$python" ]; then
        echo "47-formats: no python3 with numpy, xarray and netCDF4" >&2
        exit 1
    fi
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    for format in csv nc npy; do
        (
            cd "$scratch"
            "$tool" grid --nx 37 --ny 23 --x -1:3 --y 0:1.5 --h 0.2:0.8 --terms 3000 --seed 11 \
                --exact --output "field.$format"
            "$tool" grid --nx 64 --ny 48 --h 0.35 --terms 5000 --seed 12 \
                --output "fast_field.$format"
            "$tool" line --points 300 --from -1 --to 2 --h 0.2:0.8 --terms 4000 --seed 13 \
                --output "path.$format"
            "$tool" line --points 300 --h 0.3:0.7 --terms 4000 --seed 4294967295 --paths 3 \
                --output "paths.$format"
        ) 2>/dev/null
    done
    # A piece of the first field (--rows), as numpy and xarray users open one.
    for format in nc npy; do
        (cd "$scratch" && "$tool" grid --nx 37 --ny 23 --x -1:3 --y 0:1.5 --h 0.2:0.8 \
            --terms 3000 --seed 11 --exact --rows 10:20 --output "piece.$format") 2>/dev/null
    done
    "$python" tools/tests/read_back.py "$scratch"
    Rscript tools/tests/read_back.R "$scratch"
    ;;
esac
