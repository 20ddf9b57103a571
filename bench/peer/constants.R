# The closed forms that bench/peer/peer.R measures against, checked twice:
# against the spectral integrals they come from (numerical quadrature), and
# against the series itself (the seeded direct kernels at many seeds, far
# enough out that the truncation is a known small correction). Neither check
# uses the remainder, whose covariance is built from the same integrals.
#
#   PKG_CONFIG_PATH=<prefix>/lib/pkgconfig taskset -c 0 Rscript bench/peer/constants.R [seeds]
#
# (bench/peer/run.sh --constants does this.) About eight minutes for the
# default 20000 seeds.

arguments <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(arguments)) as.integer(arguments[1]) else 20000L
if (is.na(seeds) || seeds < 100L)
    stop("the argument is the number of seeds, at least 100", call. = FALSE)

libdir <- system2("pkg-config", c("--variable=libdir", "quorval"), stdout = TRUE)
dyn.load(file.path(libdir, "libQuorval.so"))

line_constant <- function(h)
    if (abs(h - 0.5) < 1e-9) 2 * pi else (2 / h) * gamma(1 - 2 * h) * cos(pi * h)
grid_constant <- function(h) 4 * pi * gamma(1 - h) / (4^h * h * gamma(1 + h))

# Quadrature of the integrals, |t| = 1 --------------------------------------
#   line: Var X(1) = 8 int_0^inf sin^2(g/2) g^(-2h-1) dg
#   grid: Var X(x) = 16 pi int_0^inf E_alpha[sin^2(r cos(alpha) / 2)] r^(-2h-1) dr,
#         E over a uniform direction alpha; the inner mean is
#         (1 - J0(r)) / 2 (J0 the Bessel function), since E cos(r cos alpha) = J0(r).
oscillating <- function(f, pieces = 2000, width = 2 * pi) {
    # The integrand oscillates with a decaying envelope: integrate over
    # periods; the callers add the tail beyond, and the piece next to 0.
    total <- integrate(f, near, width, rel.tol = 1e-10, subdivisions = 1000L)$value
    for (k in seq_len(pieces - 1))
        total <- total + integrate(f, k * width, (k + 1) * width, rel.tol = 1e-10)$value
    total
}
# Below `near` both integrands are c r^(1-2h) (c = 1/4 and 1/8) to 1e-12.
near <- 1e-6
line_integral <- function(h) {
    upper <- 2000 * 2 * pi
    8 * (oscillating(function(g) sin(g / 2)^2 * g^(-2 * h - 1)) +
         0.5 * upper^(-2 * h) / (2 * h) + near^(2 - 2 * h) / (4 * (2 - 2 * h)))
}
grid_integral <- function(h) {
    upper <- 2000 * 2 * pi
    # (1 - J0(r))/2 tends to 1/2 with a J0 tail of order r^(-1/2), which the
    # closed-form tail below omits; 2000 periods out that is below 1e-5.
    one_minus_j0 <- function(r)   # its series where the difference cancels
        ifelse(r < 0.01, r^2 / 4 - r^4 / 64 + r^6 / 2304, 1 - besselJ(r, 0))
    16 * pi * (oscillating(function(r) one_minus_j0(r) / 2 * r^(-2 * h - 1)) +
               0.5 * upper^(-2 * h) / (2 * h) + near^(2 - 2 * h) / (8 * (2 - 2 * h)))
}

cat("Quadrature of the spectral integral over the closed form, |t| = 1\n")
cat("| h | line | grid |\n|---|---|---|\n")
for (h in c(0.2, 0.3, 0.5, 0.7, 0.8))
    cat(sprintf("| %.1f | %.5f | %.5f |\n", h, line_integral(h) / line_constant(h),
                grid_integral(h) / grid_constant(h)))

# The series, by simulation ---------------------------------------------------
# N terms leave out about (2/h) N^(-2h) of the line's variance and
# 4 pi R^(-2h) / h of the grid's, R = sqrt(N / pi), at |t| >> 1 / Gamma_N;
# the estimates below add that back. Var X(t) over |t|^(2h) times the
# constant, at t = 0.5, 1, 2 (line) and at (1, 0), (0, 1), (1, 1) (grid;
# the last at |x| = sqrt 2). Standard errors from batches of seeds.
line_terms <- 10000L
grid_terms <- 100000L
batches <- 20L

line_check <- function(h) {
    t <- c(0.5, 1, 2)
    sums <- matrix(0, batches, length(t))
    for (s in seq_len(seeds)) {
        out <- .C("core_1d_seeded", rep(h, 3), t, line_terms, 3L, out = double(3), as.integer(s))$out
        b <- 1L + (s - 1L) %% batches
        sums[b, ] <- sums[b, ] + out^2
    }
    missing <- (2 / h) * line_terms^(-2 * h)
    batch_ratio <- t(t(sums / (seeds / batches) + missing) / (line_constant(h) * abs(t)^(2 * h)))
    list(ratio = colMeans(batch_ratio), error = apply(batch_ratio, 2, sd) / sqrt(batches),
         where = sprintf("t = %g", t))
}

grid_check <- function(h) {
    x <- c(0, 1)
    sums <- matrix(0, batches, 3)
    for (s in seq_len(seeds)) {
        out <- .C("core_2d_seeded", rep(h, 4), x, x, grid_terms, 2L, 2L, out = double(4),
                  as.integer(s))$out
        b <- 1L + (s - 1L) %% batches
        sums[b, ] <- sums[b, ] + out[2:4]^2   # (0, 1), (1, 0), (1, 1)
    }
    missing <- 4 * pi * sqrt(grid_terms / pi)^(-2 * h) / h
    radius <- c(1, 1, sqrt(2))
    batch_ratio <- t(t(sums / (seeds / batches) + missing) / (grid_constant(h) * radius^(2 * h)))
    list(ratio = colMeans(batch_ratio), error = apply(batch_ratio, 2, sd) / sqrt(batches),
         where = c("(0, 1)", "(1, 0)", "(1, 1)"))
}

cat(sprintf(paste0("\nThe series (core_*_seeded, N = %d on the line and %d on the grid, seeds 1 ",
                   "to %d), Var X over the closed form, truncation added back (its share at ",
                   "|x| = 1 shown), ± standard error\n"), line_terms, grid_terms, seeds))
cat("| process | h | where | Var / closed form | truncation added |\n|---|---|---|---|---|\n")
for (h in c(0.3, 0.7)) {
    r <- line_check(h)
    for (k in seq_along(r$ratio))
        cat(sprintf("| line | %.1f | %s | %.4f ± %.4f | %.2g |\n", h, r$where[k], r$ratio[k],
                    r$error[k], (2 / h) * line_terms^(-2 * h) / line_constant(h)))
    r <- grid_check(h)
    for (k in seq_along(r$ratio))
        cat(sprintf("| grid | %.1f | %s | %.4f ± %.4f | %.2g |\n", h, r$where[k], r$ratio[k],
                    r$error[k], 4 * pi * sqrt(grid_terms / pi)^(-2 * h) / h / grid_constant(h)))
}
