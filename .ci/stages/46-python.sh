# The Python package as a user installs it: pip install from the root and
# from python/, offline and with pip's build isolation (the backend needs
# nothing but the standard library), each into its own virtual environment on
# Debian's python3 (with Debian's numpy, pytest, dask and xarray), then the
# pytest suite against each installed package from a directory outside the
# sources; and once into a bare virtual environment, numpy absent.
# Also the package that cmake --install lays out, the example after a
# preset build with no library path set, and the Dask example.
case "$1" in
packages) echo python3-pip python3-venv python3-numpy python3-pytest python3-dask \
    python3-distributed python3-zarr python3-xarray ;;
run)
    set -euo pipefail
    start=$SECONDS
    python=/usr/bin/python3  # Debian's, which the packages above serve
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    work=$PWD/build/python
    rm -rf "$work" && mkdir -p "$work"
    reference=$work/reference.txt
    build/dev/tests/hosts/quorval_host_reference "$reference"

    # Runs the suite with the given interpreter from an empty directory and
    # fails on any failure, on no tests collected (pytest's exit 5) and on any
    # skipped test: here every fixture the suite needs is present.
    run_suite() {
        local interpreter=$1 log=$2 status=0
        (cd "$(mktemp -d "$work/clean.XXXXXX")" &&
            QUORVAL_REFERENCE=$reference QUORVAL_TOOL=$OLDPWD/build/dev/tools/quorval \
                "$interpreter" -m pytest -p no:cacheprovider -rs "$OLDPWD/python/tests") \
            >"$log" 2>&1 || status=$?
        cat "$log"
        case $status in
        0) ;;
        5) echo "46-python: pytest collected no tests" >&2; return 1 ;;
        *) echo "46-python: pytest failed (exit $status)" >&2; return 1 ;;
        esac
        if grep -q "SKIPPED" "$log"; then
            echo "46-python: a test was skipped although everything it needs is here" >&2
            return 1
        fi
    }

    for from in . ./python; do
        venv=$work/venv-$([ "$from" = . ] && echo root || echo python)
        "$python" -m venv --system-site-packages "$venv"
        "$venv/bin/pip" install --no-index --quiet "$from"
        echo "46-python: pip install $from: $("$venv/bin/python" -c 'import quorval; print(quorval.version())')"
        run_suite "$venv/bin/python" "$work/pytest-$(basename "$venv").log"
    done

    # A bare environment: the build still has all it needs, and the package
    # runs on lists.
    "$python" -m venv "$work/venv-bare"
    "$work/venv-bare/bin/pip" install --no-index --quiet ./python
    (cd "$work" && "$work/venv-bare/bin/python" -c '
import quorval
path = quorval.path(0.5, [k / 99 for k in range(100)], seed=3)
assert quorval.numpy is None and len(path) == 100 and path.remainder_added
print("46-python: bare venv:", quorval.version())')

    # cmake --install: the package under lib/pythonX.Y/site-packages, finding
    # the library installed beside it.
    stage=$work/installed
    cmake --install build/dev --prefix "$stage" >/dev/null
    site=$(echo "$stage"/lib/python3*/site-packages)
    (cd "$(mktemp -d "$work/clean.XXXXXX")" && env -u LD_LIBRARY_PATH PYTHONPATH="$site" "$python" -c '
import os, sys, quorval
library = os.path.realpath(quorval.Library().cdll._name)
expected = os.path.realpath(os.path.join(sys.argv[1], "lib"))
assert os.path.dirname(library) == expected, (library, expected)
print("46-python: cmake --install:", quorval.version(), "from", library)' "$stage")

    # The example with no library path: it finds the preset build's library.
    (cd "$work" && env -u LD_LIBRARY_PATH "$python" "$OLDPWD/python/example.py" "$work/path.csv")
    # quorval.dask on a LocalCluster of the installed package (loopback only).
    (cd "$work" && "$work/venv-root/bin/python" "$OLDPWD/python/examples/dask_example.py" \
        --store "$work/fields.zarr")
    echo "46-python: $((SECONDS - start)) s"
    ;;
esac
