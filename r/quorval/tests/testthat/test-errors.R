# Bad input stops in R with an error naming the argument, before the library
# is called.
t <- seq(0, 1, length.out = 8)
x <- c(0, 0.5, 1)
y <- c(0, 1)

test_that("bad term counts are refused", {
    for (bad in list(0, -5, 1.5, NA, NaN, Inf, 2^31, "100", c(10, 20), TRUE))
        expect_error(qv_path(0.5, t, bad, 1), "n_terms", info = deparse(bad))
    expect_error(qv_field(0.5, x, y, 2.5, 1), "n_terms")
})

test_that("bad seeds are refused", {
    for (bad in list(-1, 2^32, 0.5, NA, Inf, "1", c(1, 2)))
        expect_error(qv_path(0.5, t, 10, bad), "seed", info = deparse(bad))
    expect_error(qv_field(0.5, x, y, 10, -3), "seed")
})

test_that("bad exponents are refused", {
    for (bad in list(0, 1, -0.2, 1.3, NA, NaN, "0.5", c(0.5, 0.5), numeric(0)))
        expect_error(qv_path(bad, t, 10, 1), "'h'", info = deparse(bad))
    expect_error(qv_path(c(rep(0.5, 7), NA), t, 10, 1), "'h'")
    expect_error(qv_field(rep(0.5, 5), x, y, 10, 1), "one per node")
    expect_error(qv_field(matrix(0.5, 2, 3), x, y, 10, 1), "length\\(x\\) by length\\(y\\)")
})

test_that("bad coordinates are refused", {
    expect_error(qv_path(0.5, c(0, NA, 1), 10, 1), "'t'")
    expect_error(qv_path(0.5, c(0, Inf), 10, 1), "'t'")
    expect_error(qv_path(0.5, letters, 10, 1), "'t'")
    expect_error(qv_field(0.5, c(0, NaN), y, 10, 1), "'x'")
    expect_error(qv_field(0.5, x, list(1, 2), 10, 1), "'y'")
})

test_that("exact and remainder must be TRUE or FALSE", {
    for (bad in list(NA, "yes", 1, c(TRUE, FALSE))) {
        expect_error(qv_path(0.5, t, 10, 1, bad), "exact", info = deparse(bad))
        expect_error(qv_path(0.5, t, 10, 1, remainder = bad), "'remainder'", info = deparse(bad))
        expect_error(qv_field(0.5, x, y, 10, 1, remainder = bad), "'remainder'",
                     info = deparse(bad))
    }
})

test_that("the native entry points check lengths themselves", {
    line <- quorval:::C_qv_line
    expect_error(.Call(line, c(0.5, 0.5), t, 10L, 1, TRUE, TRUE, 0L), "one value per point")
    expect_error(.Call(line, rep(0.5, 8), t, 10, 1, TRUE, TRUE, 0L), "n_terms")
    expect_error(.Call(line, rep(0.5, 8), t, 10L, -1, TRUE, TRUE, 0L), "seed")
    expect_error(.Call(line, rep(0.5, 8), t, 10L, 1, TRUE, TRUE, 7L), "draws")
})
