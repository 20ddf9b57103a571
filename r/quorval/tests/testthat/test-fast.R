# The fast sums against the direct ones. The bound is the library's:
# 1e-11 of 2 * sum |term|, and sum |term| stays below 2 * sum 1/Gamma_i^(h+1/2),
# about 60 here; a tolerance of 1e-9 on values of order 1 leaves room.

test_that("qv_path's default, the fast sum, agrees with the direct one", {
    t <- seq(0, 1, length.out = 1000)
    fast <- qv_path(0.5, t, 1e5, seed = 11)
    direct <- qv_path(0.5, t, 1e5, seed = 11, exact = TRUE)
    expect_lt(max(abs(fast - direct)), 1e-9)
    expect_gt(sd(direct), 0.1)
})

test_that("qv_field's default, the fast sum, agrees with the direct one", {
    x <- seq(0, 1, length.out = 48)
    y <- seq(-1, 0, length.out = 40)
    fast <- qv_field(0.5, x, y, 4e4, seed = 12)
    direct <- qv_field(0.5, x, y, 4e4, seed = 12, exact = TRUE)
    expect_lt(max(abs(fast - direct)), 1e-9)
    expect_gt(sd(as.vector(direct)), 0.1)
})
