#!/usr/bin/env bash
# Builds and runs the README's examples as a new user would: against the
# library installed into a prefix of their own ($HOME/.local, with HOME a
# scratch directory), with the README's own command lines.
#
#   examples/run_examples.sh BUILD_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
ln -s "$source_dir/examples" examples
export HOME="$PWD/home"

step() { echo "==== run_examples: $*"; }

step "install"
cmake --install "$build_dir" --prefix "$HOME/.local" >/dev/null
export PATH="$HOME/.local/bin:$PATH"

step "C (examples/path.c)"
export PKG_CONFIG_PATH="$HOME/.local/lib/pkgconfig"    # where cmake --install put quorval.pc
cc examples/path.c -o path $(pkg-config --cflags --libs quorval) \
    -Wl,-rpath,"$(pkg-config --variable=libdir quorval)"
./path > c_path.csv
[ "$(wc -l < c_path.csv)" -eq 1000 ]

step "the C interface's declarations (examples/declarations.c)"
cc -std=c99 -Wall -Wextra -Werror examples/declarations.c -o declarations \
    $(pkg-config --cflags --libs quorval) -Wl,-rpath,"$(pkg-config --variable=libdir quorval)"
./declarations

step "C, the fast twin (examples/fast_path.c)"
cc examples/fast_path.c -o fast_path $(pkg-config --cflags --libs quorval) -lm \
    -Wl,-rpath,"$(pkg-config --variable=libdir quorval)"
./fast_path

step "C, the complete field: series and remainder (examples/complete_field.c)"
cc examples/complete_field.c -o complete_field $(pkg-config --cflags --libs quorval) \
    -Wl,-rpath,"$(pkg-config --variable=libdir quorval)"
./complete_field

step "C, loaded at run time (examples/dlopen_path.c)"
cc examples/dlopen_path.c -o dlopen_path -ldl
LD_LIBRARY_PATH="$(pkg-config --variable=libdir quorval)" ./dlopen_path
# Without the library on the search path it must fail with a message.
status=0
./dlopen_path 2> missing.txt || status=$?
if [ "$status" -ne 1 ] || ! grep -q libQuorval missing.txt; then
    echo "run_examples: dlopen_path without the library exited $status" >&2
    cat missing.txt >&2
    exit 1
fi

step "Fortran (examples/path.f90)"
if command -v gfortran >/dev/null; then
    gfortran "$(pkg-config --variable=fortran_module quorval)" examples/path.f90 -o path_f \
        $(pkg-config --libs quorval) -Wl,-rpath,"$(pkg-config --variable=libdir quorval)"
    ./path_f | tee path_f.txt
    grep -q 'X(1) =' path_f.txt
else
    echo "run_examples: no gfortran, Fortran example skipped" >&2
    [ -z "${QUORVAL_EXAMPLES_ALL:-}" ]
fi

step "the command-line tool (examples/tool_commands.sh)"
seq 0 0.01 1 > times.txt
awk '{ print 0.2 + 0.5 * $1 }' times.txt > exponents.txt
bash -euo pipefail examples/tool_commands.sh
for file in path.csv path.svg paths.csv field.nc field.png; do
    [ -s "$file" ] || { echo "run_examples: the tool did not write $file" >&2; exit 1; }
done

step "R (examples/path.R, examples/dot_c.R, examples/read_netcdf.R)"
if command -v Rscript >/dev/null; then
    # A copy: installing from a directory builds in it.
    mkdir -p r "$HOME/R"
    cp -R "$source_dir/r/quorval" r/
    export R_LIBS_USER="$HOME/R"
    export PKG_CONFIG_PATH="$HOME/.local/lib/pkgconfig"    # where cmake --install put quorval.pc
    R CMD INSTALL r/quorval
    Rscript examples/path.R
    Rscript examples/dot_c.R
    Rscript examples/read_netcdf.R
else
    echo "run_examples: no R, R examples skipped" >&2
    [ -z "${QUORVAL_EXAMPLES_ALL:-}" ]
fi
step "all examples ran"
