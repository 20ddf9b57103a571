# The R package in r/quorval, against the library installed into a scratch
# prefix as a user would install it: its test fixture must still be what the
# C kernels give, its copy of the input policy's cases the repository's, and
# R CMD check --as-cran, PDF manual included, must pass with no ERROR or
# WARNING. terra and stars are there so that no raster test is skipped;
# LaTeX is the small set the manual needs (Times rather than Inconsolata,
# which only Debian's 500 MB texlive-fonts-extra holds).
case "$1" in
packages) echo r-base-dev r-cran-testthat r-cran-terra r-cran-stars r-cran-codetools \
    texlive-latex-base texlive-latex-recommended texlive-fonts-recommended qpdf devscripts ;;
run)
    set -euo pipefail
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    work="$PWD/build/dev/r-package"
    prefix="$work/prefix"
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install build/dev --prefix "$prefix" >/dev/null
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"

    # The fixture holds the seeded kernels' bits; a kernel change must renew it.
    cc -std=c99 -Wall -Wextra -Werror r/write_fixture.c -o "$work/write_fixture" \
        $(pkg-config --cflags --libs quorval) -Wl,-rpath,"$(pkg-config --variable=libdir quorval)"
    "$work/write_fixture" > "$work/fixture.R"
    if ! diff -u r/quorval/tests/testthat/fixture.R "$work/fixture.R"; then
        echo "48-r: r/quorval/tests/testthat/fixture.R differs from the C kernels;" >&2
        echo "48-r: renew it with the write_fixture program (r/write_fixture.c)" >&2
        exit 1
    fi

    if ! diff -u tests/hosts/input_policy.csv r/quorval/tests/testthat/input_policy.csv; then
        echo "48-r: r/quorval/tests/testthat/input_policy.csv differs from tests/hosts/input_policy.csv;" >&2
        echo "48-r: copy it over" >&2
        exit 1
    fi

    # The tests compare the package with the installed tool's files (the
    # remainder's bits follow the machine's FFT and C library, so no fixture
    # holds them); here the tool is present, so none of them may be skipped.
    export QUORVAL_TOOL="$prefix/bin/quorval"
    test -x "$QUORVAL_TOOL"

    # --as-cran without a network: no check of URLs, of CRAN's incoming queue
    # or of the clock. devscripts brings checkbashisms for the configure script.
    package="$PWD/r/quorval"
    (cd "$work" && R CMD build "$package" &&
        R_RD4PDF="times,hyper" _R_CHECK_CRAN_INCOMING_REMOTE_=false \
            _R_CHECK_CRAN_INCOMING_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false R CMD check --as-cran quorval_*.tar.gz) |
        tee "$work/check.log"
    if grep -E '^Status:.*(ERROR|WARNING)' "$work/check.log"; then
        echo "48-r: R CMD check reported an ERROR or a WARNING" >&2
        exit 1
    fi
    if ! grep -qE '\[ FAIL 0 \| WARN 0 \| SKIP 0 \| PASS [0-9]+ \]' \
        "$work/quorval.Rcheck/tests/testthat.Rout"; then
        echo "48-r: the tests skipped, failed or warned although everything they need is here" >&2
        exit 1
    fi
    ;;
esac
