# The package must hand the library's bits back untouched: the fixture holds
# the seeded C kernels' results (r/write_fixture.c), as hexadecimal floats,
# for the series alone (remainder = FALSE), in the 15-bit law (draws = 15). The remainder, whose bits follow
# the FFT and the C library's functions on each machine, is checked against
# the tool's own output in test-remainder.R.
source(test_path("fixture.R"))

test_that("qv_path gives the C kernel's bits", {
    f <- fixture_line
    path <- qv_path(f$h, f$t, f$n_terms, f$seed, exact = TRUE, remainder = FALSE, draws = 15)
    expect_identical(as.vector(path), f$value)
    expect_identical(attr(path, "seed"), f$seed)
    expect_identical(attr(path, "n_terms"), as.integer(f$n_terms))
    expect_false(attr(path, "remainder_added"))
})

test_that("qv_field puts the node at (x[k], y[l]) in field[k, l]", {
    f <- fixture_grid
    n_x <- length(f$x)
    n_y <- length(f$y)
    # The library lists nodes with y fastest: node (k, l) is k * n_y + l.
    h <- matrix(f$h_y_fastest, n_x, n_y, byrow = TRUE)
    expected <- matrix(f$value_y_fastest, n_x, n_y, byrow = TRUE)
    field <- qv_field(h, f$x, f$y, f$n_terms, f$seed, exact = TRUE, remainder = FALSE,
                      draws = 15)
    expect_identical(dim(field), c(n_x, n_y))
    expect_identical(as.vector(field), as.vector(expected))
    # A seed above 2^31 reaches the library as its 32 unsigned bits.
    expect_identical(attr(field, "seed"), 3e9)
})

test_that("a double term count gives the same path as the integer one", {
    f <- fixture_line
    for (n_terms in list(f$n_terms, as.double(f$n_terms), 3e2))
        expect_identical(as.vector(qv_path(f$h, f$t, n_terms, f$seed, exact = TRUE,
                                           remainder = FALSE, draws = 15)), f$value)
})

test_that("one h is recycled over every point and node", {
    t <- seq(-1, 2, length.out = 37)
    for (exact in c(TRUE, FALSE))
        expect_identical(qv_path(0.35, t, 4000, 5, exact),
                         qv_path(rep(0.35, length(t)), t, 4000, 5, exact))
    x <- seq(0, 1, length.out = 5)
    y <- seq(0, 2, length.out = 3)
    for (exact in c(TRUE, FALSE))
        expect_identical(qv_field(0.6, x, y, 500, 9, exact),
                         qv_field(matrix(0.6, 5, 3), x, y, 500, 9, exact))
})

test_that("the same seed repeats a run, and a drawn seed is given back", {
    t <- seq(0, 1, length.out = 50)
    set.seed(1)
    first <- qv_path(0.5, t, 2000)
    again <- qv_path(0.5, t, 2000, attr(first, "seed"))
    expect_identical(first, again)
    set.seed(1)
    expect_identical(qv_path(0.5, t, 2000), first)
    expect_false(identical(qv_path(0.5, t, 2000), first))
})

test_that("the default term counts are the tool's", {
    # With the remainder (the default): the cheapest head above the
    # lattice's floor (a Gamma_N above 2 pi / span on the line, pi (4 pi /
    # span)^2 on the grid, but once in 10^12 runs).
    t <- seq(0, 1, length.out = 101)                  # spacing 1/100
    expect_identical(attr(qv_path(0.5, t, seed = 1), "n_terms"), 51L)   # ceiling(sqrt(800 pi))
    expect_identical(attr(qv_path(0.5, 0.3, seed = 1), "n_terms"), 33L)
    x <- seq(0, 1, length.out = 11)                   # spacing 1/10
    y <- seq(0, 2, length.out = 3)                    # spacing 1, span 3
    field <- qv_field(0.5, x, y, seed = 1, exact = TRUE)
    expect_identical(attr(field, "n_terms"), 119L)    # Gamma_N above pi (4 pi / 3)^2 = 55.1
    # The series alone (remainder = FALSE, the tool's --series-only): 100/delta and pi/delta^2.
    expect_identical(attr(qv_path(0.5, t, seed = 1, remainder = FALSE), "n_terms"), 10000L)
    expect_identical(attr(qv_path(0.5, 0.3, seed = 1, remainder = FALSE), "n_terms"), 100L)
    field <- qv_field(0.5, x, y, seed = 1, exact = TRUE, remainder = FALSE)
    expect_identical(attr(field, "n_terms"), as.integer(ceiling(pi * 100)))
})

test_that("the result says whether the remainder was added", {
    t <- seq(0, 1, length.out = 64)
    expect_true(attr(qv_path(0.5, t, 100, 1), "remainder_added"))
    expect_false(attr(qv_path(0.5, t, 100, 1, remainder = FALSE), "remainder_added"))
    expect_null(attr(qv_path(0.5, t, 100, 1), "remainder_status"))
    x <- seq(-1, 1, length.out = 9)
    expect_true(attr(qv_field(0.5, x, x, 100, 1), "remainder_added"))
    expect_false(attr(qv_field(0.5, x, x, 100, 1, remainder = FALSE), "remainder_added"))
})

test_that("empty inputs give empty results", {
    expect_identical(as.vector(qv_path(0.5, numeric(0), 10, 1)), numeric(0))
    expect_identical(dim(qv_field(0.5, numeric(0), c(0, 1), 10, 1)), c(0L, 2L))
})
