# The R package in r/quorval, as users get it: the tarball that
# r/build-tarball.sh assembles, with the library's sources bundled, installed
# with R's own toolchain into an empty library on a machine where pkg-config
# finds no Quorval, and its tests run from the installed package. Then the
# same build's kernel paths (sse2 and avx2 under QEMU); a build under a
# user's -march=native and fast-math flags; builds as if SLEEF or FFTW 3 were
# absent; the pkg-config route (QUORVAL_SYSTEM=1) against the library
# installed into a scratch prefix; and R CMD check --as-cran of the tarball,
# PDF and HTML manuals included, with no ERROR or WARNING and no NOTE but
# the vector kernels' own instruction-set flags.
# The package's test fixture must still be what the C kernels give, its copy
# of the input policy's cases the repository's. terra and stars are there so
# that no raster test is skipped; LaTeX is the small set the manual needs
# (Times rather than Inconsolata, which only Debian's 500 MB
# texlive-fonts-extra holds); tidy checks the HTML manual.
case "$1" in
packages) echo r-base-dev r-cran-testthat r-cran-terra r-cran-stars r-cran-codetools \
    texlive-latex-base texlive-latex-recommended texlive-fonts-recommended qpdf devscripts \
    tidy libfftw3-dev libsleef-dev pkg-config qemu-user ;;
run)
    set -euo pipefail
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)"
    work="$PWD/build/dev/r-package"
    prefix="$work/prefix"
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install build/dev --prefix "$prefix" >/dev/null
    jobs=$(($(nproc) < 6 ? $(nproc) : 6))
    export MAKEFLAGS="-j$jobs"

    # The fixture holds the seeded kernels' bits; a kernel change must renew it.
    cc -std=c99 -Wall -Wextra -Werror r/write_fixture.c -o "$work/write_fixture" \
        $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs quorval) \
        -Wl,-rpath,"$prefix/lib"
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

    r/build-tarball.sh "$work"
    tarball=$(echo "$work"/quorval_*.tar.gz)

    # Where no Quorval is installed: no pkg-config path to the scratch
    # prefix, nor to any other, and nothing on the loader's path.
    clean=(env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH -u R_LIBS -u R_LIBS_USER)
    if "${clean[@]}" pkg-config --exists quorval; then
        echo "48-r: pkg-config finds a Quorval on this machine ($("${clean[@]}" \
            pkg-config --variable=prefix quorval)); the tarball must be tested without one" >&2
        exit 1
    fi

    # The tests compare the package with the CMake-built tool's files (the
    # remainder's bits follow the machine's FFT and C library, so no fixture
    # holds them): a program run for its output, not a library the package
    # could find. Here it is present, so none of the tests may be skipped.
    export QUORVAL_TOOL="$PWD/build/dev/tools/quorval"
    test -x "$QUORVAL_TOOL"

    # install_tarball LIBRARY VARIABLE=VALUE...: the tarball into an empty
    # library, in the clean environment plus the settings given.
    install_tarball() {
        local library="$1"
        shift
        rm -rf "$library"
        mkdir -p "$library"
        "${clean[@]}" "$@" R CMD INSTALL --install-tests -l "$library" "$tarball" \
            > "$library.log" 2>&1 || { cat "$library.log" >&2; return 1; }
        grep '^quorval:' "$library.log"
    }
    # run_tests LIBRARY: the installed package's tests, none failed, warned or skipped.
    run_tests() {
        "${clean[@]}" R_LIBS="$1" QUORVAL_TOOL="$QUORVAL_TOOL" Rscript -e \
            'testthat::test_dir(system.file("tests", "testthat", package = "quorval"),
                                package = "quorval", load_package = "installed",
                                reporter = "check", stop_on_failure = TRUE)' 2>&1 |
            tee "$1.tests.log"
        grep -qE '\[ FAIL 0 \| WARN 0 \| SKIP 0 \| PASS [0-9]+ \]' "$1.tests.log"
    }

    echo "48-r: the tarball, with SLEEF and FFTW 3"
    install_tarball "$work/library"
    if readelf -d "$work/library/quorval/libs/quorval.so" | grep -q 'libQuorval'; then
        echo "48-r: the tarball's package links an installed libQuorval" >&2
        exit 1
    fi
    # Every library file compiled, each with the flags that fix the order of
    # its floating-point operations, and these after R's and the user's
    # (which follow the position-independent code flag).
    sources=$(tar -tzf "$tarball" | grep -c '^quorval/src/library/src/.*\.cpp$')
    compiled=$(grep -c -- ' -c library/src/' "$work/library.log")
    exact=$(grep -- ' -c library/src/' "$work/library.log" |
        grep -c -- '-f[pP][iI][cC] .*-ffp-contract=off -fno-fast-math ' || true)
    if [ "$compiled" -ne $((sources - 1)) ] || [ "$exact" -ne "$compiled" ]; then
        echo "48-r: $compiled of the tarball's $sources library sources compiled (all but the" \
            "portable kernels expected), $exact of them after R's flags with -ffp-contract=off" >&2
        exit 1
    fi
    run_tests "$work/library"

    # The per-file flags under R: each kernel path the library can pick gives
    # the fixture's bits and one field's same bits, the older CPUs emulated
    # by QEMU (which runs R's binary itself, with the environment that R's
    # start-up script would give it).
    echo "48-r: the tarball's kernel paths, sse2 and avx2 under QEMU, and this CPU's"
    r_environment=()
    while IFS= read -r setting; do
        r_environment+=("$setting")
    done < <(R --vanilla --slave -e 'for (v in c("R_HOME", "R_SHARE_DIR", "R_INCLUDE_DIR",
        "R_DOC_DIR", "LD_LIBRARY_PATH")) cat(v, "=", Sys.getenv(v), "\n", sep = "")')
    native=$("${clean[@]}" R_LIBS="$work/library" Rscript -e \
        'cat(sub(".*[(](.*)[)]$", "\\1", quorval::qv_version()))')
    digests=""
    for cpu in Westmere:sse2 Haswell:avx2 native:"$native"; do
        run=("${clean[@]}" R_LIBS="$work/library" "${r_environment[@]}")
        [ "${cpu%%:*}" = native ] || run+=(qemu-x86_64 -cpu "${cpu%%:*}")
        result=$("${run[@]}" "$(R RHOME)/bin/exec/R" --vanilla --slave -f r/check_kernel_path.R \
            --args "${cpu##*:}" r/quorval/tests/testthat/fixture.R 2> "$work/path.log") ||
            { cat "$work/path.log" >&2; exit 1; }
        echo "$result"
        digests="$digests ${result##* }"
    done
    if [ "$(echo "$digests" | tr ' ' '\n' | sort -u | grep -c .)" -ne 1 ]; then
        echo "48-r: the kernel paths gave different bits" >&2
        exit 1
    fi

    # A user's flags that enable this CPU's vector extensions and fast math
    # for every file: the library's own flags after them keep its bits.
    echo "48-r: the tarball under a user's -O3 -march=native -ffast-math -ffp-contract=fast"
    printf 'CXX17FLAGS = -g -O3 -march=native -ffast-math -ffp-contract=fast\n' \
        > "$work/user-makevars"
    install_tarball "$work/library-user-flags" R_MAKEVARS_USER="$work/user-makevars"
    run_tests "$work/library-user-flags"

    for missing in SLEEF FFTW; do
        echo "48-r: the tarball, as if $missing were absent"
        install_tarball "$work/library-no-$missing" "QUORVAL_NO_$missing=1"
        "${clean[@]}" R_LIBS="$work/library-no-$missing" Rscript r/check_without.R \
            "$(echo "$missing" | tr 'A-Z' 'a-z')" r/quorval/tests/testthat/fixture.R
    done

    echo "48-r: the pkg-config route, against the library in the scratch prefix"
    install_tarball "$work/library-system" QUORVAL_SYSTEM=1 \
        PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    run_tests "$work/library-system"

    # --as-cran without a network: no check of URLs, of CRAN's incoming
    # queue or of the clock. devscripts brings checkbashisms for the
    # configure script.
    (cd "$work" && "${clean[@]}" R_RD4PDF="times,hyper" _R_CHECK_CRAN_INCOMING_REMOTE_=false \
        _R_CHECK_CRAN_INCOMING_=false _R_CHECK_SYSTEM_CLOCK_=FALSE \
        R CMD check --as-cran "$tarball") | tee "$work/check.log"
    if grep -E '^Status:.*(ERROR|WARNING)' "$work/check.log"; then
        echo "48-r: R CMD check reported an ERROR or a WARNING" >&2
        exit 1
    fi
    # The one NOTE expected: the AVX2 and AVX-512 kernels' own flags, which
    # the library's run-time dispatch keeps off any CPU without them.
    notes=$(grep -E '\.\.\. NOTE$' "$work/check.log" || true)
    if [ -n "$notes" ] && [ "$notes" != "* checking compilation flags used ... NOTE" ]; then
        echo "48-r: R CMD check gave a NOTE other than the kernels' flags:" >&2
        echo "$notes" >&2
        exit 1
    fi
    if grep -A2 'compilation flags used ... NOTE' "$work/check.log" | tail -n 1 |
        grep -vqE '^ +.{1,3}-mavx2.{1,3} .{1,3}-mavx512f.{1,3}$'; then
        echo "48-r: the compiled code used non-portable flags beyond -mavx2 and -mavx512f" >&2
        exit 1
    fi
    if ! grep -qE '\[ FAIL 0 \| WARN 0 \| SKIP 0 \| PASS [0-9]+ \]' \
        "$work/quorval.Rcheck/tests/testthat.Rout"; then
        echo "48-r: the tests skipped, failed or warned although everything they need is here" >&2
        exit 1
    fi
    ;;
esac
