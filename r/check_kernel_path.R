# R --vanilla --slave -f r/check_kernel_path.R --args PATH FIXTURE
#
# The installed package on a CPU whose best path is PATH (sse2, avx2 or
# avx512; the stage runs it under QEMU's emulation of older CPUs): the
# library must pick that path and give the SLEEF path's bits of FIXTURE, the
# package's tests/testthat/fixture.R. Prints the MD5 of a larger field's
# bits, which must be the same on every path: the AVX2 and AVX-512 kernels,
# compiled with their own flags, sum in the same order as the SSE2 ones.
library(quorval)
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 2L)
source(arguments[2])

if (!grepl(sprintf("(%s)", arguments[1]), qv_version(), fixed = TRUE))
    stop("the library runs ", qv_version(), ", not the ", arguments[1], " path")
line <- fixture_line
path <- qv_path(line$h, line$t, line$n_terms, line$seed, exact = TRUE, remainder = FALSE,
                draws = 15)
grid <- fixture_grid
h <- matrix(grid$h_y_fastest, length(grid$x), length(grid$y), byrow = TRUE)
field <- qv_field(h, grid$x, grid$y, grid$n_terms, grid$seed, exact = TRUE, remainder = FALSE,
                  draws = 15)
expected <- matrix(grid$value_y_fastest, length(grid$x), length(grid$y), byrow = TRUE)
if (!identical(as.vector(path), line$value) || !identical(as.vector(field), as.vector(expected)))
    stop("the ", arguments[1], " path does not give the fixture's bits")

# 48 x 48 nodes: whole vector blocks and tails on every path.
x <- seq(0, 1, length.out = 48)
larger <- qv_field(0.3, x, x, 3000, 5, exact = TRUE, remainder = FALSE)
bits <- tempfile()
writeBin(as.vector(larger), bits)
cat(sprintf("%s path: the fixture's bits; a 48 x 48 field's MD5 %s\n", arguments[1],
            tools::md5sum(bits)))
