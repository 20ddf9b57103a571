# The tool's NetCDF and NumPy files, read back by the programs their users
# open them with: xarray and numpy in Python, ncdf4 in R, each with the same
# bits as the CSV of the same run. The tool's own tests (in the dev suite)
# check those bits against the kernels.
case "$1" in
packages)
    echo libnetcdf-dev libcairo2-dev python3-numpy python3-xarray python3-netcdf4 r-cran-ncdf4 \
        gdal-bin netcdf-bin r-cran-terra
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
        echo "41-formats: no python3 with numpy, xarray and netCDF4" >&2
        exit 1
    fi
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    for format in csv nc npy npz; do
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

    # GDAL reads a field as a georeferenced raster: the origin at the first
    # node's cell edge, the cell the spacing, the CRS given with --crs.
    # ncdump shows each variable shuffled and deflated, and no time axis on
    # a line's t.
    fail() {
        echo "41-formats: $*" >&2
        exit 1
    }
    (cd "$scratch" && "$tool" grid --nx 40 --ny 30 --x 500000:539000 --y 4000000:4029000 \
        --terms 100 --seed 1 --series-only --units m --crs "$(gdalsrsinfo -o wkt1 EPSG:32633)" \
        --output geo.nc) 2>/dev/null
    info=$(gdalinfo "NETCDF:$scratch/geo.nc:value")
    grep -q "^Origin = (499500.000000000000000,4029500.000000000000000)$" <<<"$info" ||
        fail "gdalinfo: wrong or no origin: $info"
    grep -q "^Pixel Size = (1000.000000000000000,-1000.000000000000000)$" <<<"$info" ||
        fail "gdalinfo: wrong or no cell size: $info"
    grep -q 'PROJCRS\["WGS 84 / UTM zone 33N"' <<<"$info" || fail "gdalinfo: no CRS: $info"
    plain=$(gdalinfo "NETCDF:$scratch/field.nc:value")
    grep -q "^Pixel Size = " <<<"$plain" || fail "gdalinfo: no georeferencing: $plain"
    grep -q 'ENGCRS\["quorval: no coordinate reference system given"' <<<"$plain" ||
        fail "gdalinfo: not the local system of a run without --crs: $plain"
    # terra, which takes a raster without a CRS whose extent looks like
    # degrees for WGS 84, reads the local system instead.
    (cd "$scratch" && "$tool" grid --nx 40 --ny 30 --x 100:139 --y -5:24 --terms 50 --seed 1 \
        --series-only --output degrees.nc) 2>/dev/null
    Rscript -e 'suppressMessages(library(terra))
        r <- rast(commandArgs(TRUE)[1], subds = "value")
        stopifnot(all.equal(as.vector(ext(r)), c(99.5, 139.5, -5.5, 24.5), check.attributes = FALSE),
                  all(res(r) == 1), grepl("no coordinate reference system given", crs(r)))
        r <- rast(commandArgs(TRUE)[2], subds = "value")
        stopifnot(grepl("UTM zone 33N", crs(r)), all(res(r) == 1000))' \
        "$scratch/degrees.nc" "$scratch/geo.nc" 2>/dev/null || fail "terra reads another extent or CRS"
    header=$(ncdump -hs "$scratch/geo.nc")
    for variable in x y h value; do
        grep -q "$variable:_Shuffle = \"true\"" <<<"$header" || fail "$variable not shuffled"
        grep -q "$variable:_DeflateLevel = " <<<"$header" || fail "$variable not deflated"
    done
    ! ncdump -h "$scratch/path.nc" | grep -q "t:axis" || fail "the line's t has an axis"
    # CF's history, as ncdump and GDAL show it; a joined file's names the
    # run (its piece at row 0) and then the join.
    stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
    grep -Eq "^"$'\t\t'":history = \"$stamp: quorval grid --nx 40 .* --units m --crs .* --output geo.nc\" ;\$" <<<"$header" ||
        fail "ncdump: no history of the run: $header"
    (cd "$scratch" && for rows in 0:10 10:40; do
        SOURCE_DATE_EPOCH=1700000000 "$tool" grid --nx 40 --ny 30 --terms 50 --seed 1 --rows $rows \
            --output "part_$rows.nc"
    done && SOURCE_DATE_EPOCH=1700000000 "$tool" join joined.nc part_10:40.nc part_0:10.nc) 2>/dev/null
    joined=$(gdalinfo "$scratch/joined.nc")
    grep -Fqx "  NC_GLOBAL#history=2023-11-14T22:13:20Z: quorval grid --nx 40 --ny 30 --terms 50 --seed 1 --rows 0:10 --output part_0:10.nc" <<<"$joined" &&
        grep -Fqx "2023-11-14T22:13:20Z: quorval join joined.nc part_10:40.nc part_0:10.nc" <<<"$joined" ||
        fail "gdalinfo: not the joined file's history: $joined"
    echo "41-formats: GDAL and terra read the origin, the cell size and the CRS; ncdump the filters and GDAL the history"
    ;;
esac
