# The documents' snippets: each code block of README.md and of docs/*.md is
# part of a file under examples/ (examples/check_readme.sh, run on every
# document that marks an example), and every example builds and runs against
# the library installed into a prefix of its own, with the documents'
# commands, in C, Fortran, R and through the tool (examples/run_examples.sh);
# then the Quick start's ./dev.sh demo.
case "$1" in
packages) echo gfortran r-base-dev r-cran-ncdf4 parallel netcdf-bin ;;
run)
    set -euo pipefail
    for document in $(grep -l '^<!-- example: ' README.md docs/*.md); do
        bash examples/check_readme.sh "$document"
    done
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    QUORVAL_EXAMPLES_ALL=1 bash examples/run_examples.sh build/dev build/dev/readme-examples
    # The Quick start's first command, as a new user runs it.
    ./dev.sh demo
    ;;
esac
