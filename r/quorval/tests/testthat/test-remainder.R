# The remainder beyond the series' last term, added by default as the quorval
# tool adds it: the same seed, term count and points give the tool's bits.
source(test_path("fixture.R"))

test_that("qv_path with the remainder has the tool's bits", {
    run <- run_tool(c("line", "--points", "1024", "--h", "0.2:0.8", "--seed", "4000000000"), 3L)
    t <- run$records[, 1]
    path <- qv_path(run$records[, 2], t, seed = 4000000000)
    expect_identical(attr(path, "n_terms"), run$n_terms)
    expect_identical(attr(path, "n_terms"), as.integer(ceiling(sqrt(8 * pi * 1023))))  # the cheapest head
    expect_true(attr(path, "remainder_added"))
    expect_identical(as.vector(path), run$records[, 3])
})

test_that("qv_path with exact = TRUE off the origin's lattice has the tool's bits", {
    run <- run_tool(c("line", "--points", "300", "--from", "-1", "--to", "2", "--h", "0.35",
                      "--exact", "--seed", "8"), 3L)
    path <- qv_path(0.35, run$records[, 1], seed = 8, exact = TRUE)
    expect_identical(attr(path, "n_terms"), run$n_terms)
    expect_identical(as.vector(path), run$records[, 3])
})

test_that("qv_path with remainder = FALSE is the tool's --series-only", {
    run <- run_tool(c("line", "--points", "512", "--h", "0.3", "--series-only", "--seed", "9"), 3L)
    path <- qv_path(0.3, run$records[, 1], seed = 9, remainder = FALSE)
    expect_identical(attr(path, "n_terms"), run$n_terms)
    expect_false(attr(path, "remainder_added"))
    expect_identical(as.vector(path), run$records[, 3])
})

test_that("qv_field with the remainder has the tool's bits, fast and exact", {
    for (exact in c(FALSE, TRUE)) {
        run <- run_tool(c("grid", "--nx", "40", "--ny", "25", "--x", "0:2", "--y", "-1:1",
                          "--h", "0.3:0.7", "--seed", "12", if (exact) "--exact"), 4L)
        records <- run$records
        x <- unique(records[, 1])
        y <- records[seq_len(25), 2]
        h <- matrix(records[, 3], length(x), length(y), byrow = TRUE)
        field <- qv_field(h, x, y, seed = 12, exact = exact)
        expect_identical(attr(field, "n_terms"), run$n_terms)
        expect_true(attr(field, "remainder_added"))
        expect_identical(as.vector(field),
                         as.vector(matrix(records[, 4], length(x), length(y), byrow = TRUE)))
    }
})

test_that("qv_field with remainder = FALSE is the tool's --series-only", {
    run <- run_tool(c("grid", "--nx", "24", "--ny", "17", "--h", "0.45", "--series-only",
                      "--seed", "13"), 4L)
    x <- unique(run$records[, 1])
    y <- run$records[seq_len(17), 2]
    field <- qv_field(0.45, x, y, seed = 13, remainder = FALSE)
    expect_identical(attr(field, "n_terms"), run$n_terms)
    expect_false(attr(field, "remainder_added"))
    expect_identical(as.vector(field), as.vector(matrix(run$records[, 4], 24, 17, byrow = TRUE)))
})

test_that("a field past the FFT's split size (both sides >= 256) has the tool's bits", {
    # The transforms then run by rows and column blocks on a team of threads:
    # the package's own build of the library (or the system one) against
    # the tool's, the FFT and the threads included.
    run <- run_tool(c("grid", "--nx", "300", "--ny", "257", "--x", "0:3", "--y", "-1:1",
                      "--h", "0.25:0.75", "--seed", "21", "--threads", "4"), 4L)
    records <- run$records
    x <- unique(records[, 1])
    y <- records[seq_len(257), 2]
    h <- matrix(records[, 3], length(x), length(y), byrow = TRUE)
    threads <- qv_threads()
    on.exit(qv_set_threads(threads))
    qv_set_threads(4)
    field <- qv_field(h, x, y, seed = 21)
    expect_identical(attr(field, "n_terms"), run$n_terms)
    expect_identical(as.vector(field),
                     as.vector(matrix(records[, 4], length(x), length(y), byrow = TRUE)))
})

test_that("the remainder changes the series and adds roughness", {
    t <- seq(0, 1, length.out = 257)
    series <- qv_path(0.3, t, 1000, 4, remainder = FALSE)
    complete <- qv_path(0.3, t, 1000, 4)
    expect_false(identical(as.vector(series), as.vector(complete)))
    expect_gt(sum(diff(complete)^2), sum(diff(series)^2))
})

test_that("where the remainder cannot be added, the error names the reason", {
    t <- c(0.5 + 1e-12 * (0:1099), 1)                   # crowded into one cluster
    expect_error(qv_path(0.5, t, 100, 1), "cannot be added: .*1024 scattered.*remainder = FALSE")
    expect_false(attr(qv_path(0.5, t, 100, 1, remainder = FALSE), "remainder_added"))
    expect_true(attr(qv_path(0.5, t[1:1000], 100, 1), "remainder_added"))  # the dense path
    x <- c(0, 0.1, 0.25, 0.3)                            # an axis not evenly spaced
    expect_error(qv_field(0.5, x, x, 100, 1), "cannot be added: .*not evenly spaced")
    expect_error(qv_field(0.5, 0, 0, 100, 1), "single grid node")
})

test_that("draws = 15 is the 15-bit law, the full mode the default", {
    run <- run_tool(c("line", "--points", "64", "--h", "0.4", "--terms", "200", "--seed", "3",
                      "--draws", "15"), 3L)
    t <- run$records[, 1]
    full <- qv_path(0.4, t, n_terms = 200, seed = 3)
    expect_identical(qv_path(0.4, t, n_terms = 200, seed = 3, draws = "full"), full)
    fifteen <- qv_path(0.4, t, n_terms = 200, seed = 3, draws = 15)
    expect_false(identical(as.vector(fifteen), as.vector(full)))
    expect_identical(as.vector(fifteen), run$records[, 3])
    expect_error(qv_path(0.4, t, n_terms = 200, seed = 3, draws = 53), "\"full\" or 15")
})
