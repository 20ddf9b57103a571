# The threads of one fast call change no value.

test_that("qv_set_threads changes no bit of a fast path or field", {
    expect_equal(qv_threads(), 1L)
    t <- seq(0, 1, length.out = 4000)
    x <- seq(0, 1, length.out = 130)
    y <- seq(0, 1, length.out = 140)
    h <- seq(0.2, 0.8, length.out = length(x) * length(y))
    path <- qv_path(0.35, t, 2e4, seed = 6)
    field <- qv_field(h, x, y, 3000, seed = 5)
    for (threads in c(2, 3, 7)) {
        expect_equal(qv_set_threads(threads), threads)
        expect_equal(qv_threads(), threads)
        expect_identical(qv_path(0.35, t, 2e4, seed = 6), path)
        expect_identical(qv_field(h, x, y, 3000, seed = 5), field)
    }
    expect_gte(qv_set_threads(0), 1L)
    expect_error(qv_set_threads(2.5), "whole number")
    expect_error(qv_set_threads("2"), "whole number")
    qv_set_threads(1)
    expect_equal(qv_threads(), 1L)
})
