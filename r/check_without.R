# Rscript r/check_without.R sleef|fftw FIXTURE
#
# The package built from its tarball as if SLEEF or FFTW 3 were absent
# (QUORVAL_NO_SLEEF=1, QUORVAL_NO_FFTW=1), against what the library promises
# for such a build; FIXTURE is the package's tests/testthat/fixture.R, the
# SLEEF path's bits of the series. Stops at the first broken promise.
#   sleef  the portable path: standard library functions, so the series
#          agrees with the SLEEF path's to the library's accuracy, not to the
#          bit; the remainder, which needs no SLEEF, is still added
#   fftw   the fast twins run the direct kernels, so exact = FALSE gives
#          exact = TRUE's bits; the remainder on a lattice needs the FFT, so
#          a grid's or a long path's complete process is refused, never
#          returned without its remainder
library(quorval)
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 2L, arguments[1] %in% c("sleef", "fftw"))
without <- arguments[1]
source(arguments[2])

check <- function(ok, what) {
    if (!isTRUE(ok))
        stop("without ", without, ": ", what, call. = FALSE)
    cat("ok:", what, "\n")
}

line <- fixture_line
grid <- fixture_grid
grid_h <- matrix(grid$h_y_fastest, length(grid$x), length(grid$y), byrow = TRUE)
grid_value <- as.vector(matrix(grid$value_y_fastest, length(grid$x), length(grid$y), byrow = TRUE))
# The fixture holds the 15-bit law's bits.
series_line <- function(exact)
    as.vector(qv_path(line$h, line$t, line$n_terms, line$seed, exact = exact, remainder = FALSE,
                      draws = 15))
series_grid <- function(exact)
    as.vector(qv_field(grid_h, grid$x, grid$y, grid$n_terms, grid$seed, exact = exact,
                       remainder = FALSE, draws = 15))

if (without == "sleef") {
    check(grepl("(portable)", qv_version(), fixed = TRUE), "qv_version() names the portable path")
    # The portable path differs from SLEEF's by last bits of sin, cos and
    # exp summed over the terms: far below 1e-12 of the values' scale.
    for (case in list(list("line", series_line(TRUE), line$value),
                      list("grid", series_grid(TRUE), grid_value))) {
        scale <- max(abs(case[[3]]))
        deviation <- max(abs(case[[2]] - case[[3]]))
        check(deviation <= 1e-12 * scale,
              sprintf("the %s's series within 1e-12 of the SLEEF path's (%.2g of the scale)",
                      case[[1]], deviation / scale))
    }
    field <- qv_field(0.4, seq(0, 1, length.out = 64), seq(0, 2, length.out = 128), seed = 3)
    check(isTRUE(attr(field, "remainder_added")) && all(is.finite(field)),
          "a field's complete process has its remainder")
} else {
    check(!grepl("(portable)", qv_version(), fixed = TRUE), "qv_version() names a SLEEF path")
    check(identical(series_line(TRUE), line$value), "the path's series has the fixture's bits")
    check(identical(series_grid(TRUE), grid_value), "the field's series has the fixture's bits")
    # Sizes at which a build with FFTW sums by FFT and differs from the
    # direct kernels in the last bits (by about 2e-12 here).
    t <- seq(0, 1, length.out = 2048)
    check(identical(qv_path(0.3, t, 20000, 5, exact = FALSE, remainder = FALSE)[],
                    qv_path(0.3, t, 20000, 5, exact = TRUE, remainder = FALSE)[]),
          "the path's fast twin runs the direct kernels")
    x <- seq(0, 1, length.out = 64)
    check(identical(qv_field(0.6, x, x, 4000, 5, exact = FALSE, remainder = FALSE)[],
                    qv_field(0.6, x, x, 4000, 5, exact = TRUE, remainder = FALSE)[]),
          "the field's fast twin runs the direct kernels")
    refused <- tryCatch({
        qv_field(0.4, seq(0, 1, length.out = 16), seq(0, 1, length.out = 16), seed = 3)
        FALSE
    }, error = function(e) grepl("remainder cannot be added", conditionMessage(e)))
    check(refused, "a field's complete process is refused with the reason")
    refused <- tryCatch({
        qv_path(0.4, seq(0, 1, length.out = 2000), seed = 3)
        FALSE
    }, error = function(e) grepl("remainder cannot be added", conditionMessage(e)))
    check(refused, "a path of 2000 points with its remainder is refused with the reason")
    path <- qv_path(0.4, seq(0, 1, length.out = 500), seed = 3)
    check(isTRUE(attr(path, "remainder_added")) && all(is.finite(path)),
          "a path of 500 points has its remainder (the dense path, no FFT)")
}
