# Quorval against RandomFields, in one R process, at equal quality.
#
#   taskset -c 0 Rscript bench/peer/peer.R [--quick] [--series-only]
#
# (bench/peer/run.sh builds, installs and pins the run.) Quorval is reached
# through .C in the installed library that pkg-config names. For every shape
# and exponent both tools draw independent realisations on the unit interval
# or square; each call is timed alone and the median is reported, and the
# lag-delta variogram of the same realisations (delta the spacing) is set
# against each tool's own closed form. RandomFields takes one exponent only,
# so the rows with h rising from 0.2 to 0.8 are Quorval's alone.
#
# --quick       the smallest shapes and few replicates: checks the script end
#               to end in seconds; its figures mean nothing.
# --series-only the series without the remainder, at the series' own default
#               term counts, even where the library has the remainder.

arguments <- commandArgs(trailingOnly = TRUE)
known <- c("--quick", "--series-only")
if (any(!arguments %in% known))
    stop(sprintf("unknown argument %s; known: %s",
                 paste(setdiff(arguments, known), collapse = " "),
                 paste(known, collapse = " ")), call. = FALSE)
quick <- "--quick" %in% arguments

if (!requireNamespace("RandomFields", quietly = TRUE))
    stop("the peer is the R package RandomFields (Debian: r-cran-randomfields)", call. = FALSE)
suppressPackageStartupMessages(library(RandomFields))
# Plain arrays instead of sp objects, so the timed call is the simulation and
# not the wrapping; R's own generator draws, so set.seed() repeats the run.
RFoptions(spConform = FALSE, seed = NA, printlevel = 0, install = "no")

libdir <- system2("pkg-config", c("--variable=libdir", "quorval"), stdout = TRUE)
library_file <- file.path(libdir, "libQuorval.so")
if (length(libdir) != 1L || !file.exists(library_file))
    stop("no libQuorval.so where pkg-config points; set PKG_CONFIG_PATH to the ",
         "installed prefix's lib/pkgconfig", call. = FALSE)
dyn.load(library_file)
with_remainder <- !"--series-only" %in% arguments && is.loaded("core_1d_remainder")

# Shapes and replicates ------------------------------------------------------

# Replicates give each variogram estimate about 2e5 increments or more (a
# relative standard error of a few tenths of a percent for Gaussian
# increments), and the spread between replicates gives its standard error.
line_shapes <- if (quick) data.frame(n = 1000, replicates = 4) else
    data.frame(n = c(1000, 4096, 16384), replicates = c(100, 30, 10))
grid_shapes <- if (quick) data.frame(n = 64, replicates = 3) else
    data.frame(n = c(256, 512, 1024), replicates = c(8, 4, 3))
exponents <- c(0.3, 0.7)
ramp <- c(0.2, 0.8)
tolerance <- 0.02

# Term counts: the tool's defaults. With the remainder standing in for the
# omitted terms a short head suffices (4/delta on the line, 1/delta^2 on the
# grid); the series alone needs 100/delta and pi/delta^2 to come close.
line_terms <- function(delta) as.integer(ceiling((if (with_remainder) 4 else 100) / delta))
grid_terms <- function(delta) as.integer(ceiling((if (with_remainder) 1 else pi) / delta^2))

# Closed forms of E[(X(t + delta) - X(t))^2] -----------------------------------

# Quorval's line: (2/h) Gamma(1-2h) cos(pi h) delta^(2h). At h = 1/2 Gamma has
# a pole and cos a zero; their product tends to pi/2, so the constant to 2 pi.
quorval_line_variogram <- function(h, delta) {
    constant <- ifelse(abs(h - 0.5) < 1e-6, 2 * pi,
                       suppressWarnings((2 / h) * gamma(1 - 2 * h) * cos(pi * h)))
    constant * delta^(2 * h)
}
quorval_grid_variogram <- function(h, delta)
    4 * pi * gamma(1 - h) / (4^h * h * gamma(1 + h)) * delta^(2 * h)
# RMfbm's semi-variogram is r^alpha, alpha = 2h: twice that for the mean square.
peer_variogram <- function(h, delta) 2 * delta^(2 * h)

# Squared increments at lag delta, and what the closed form expects for each
# (with h varying, at the pair's mean exponent: a local reading only, since
# the exponent's own change between the two points adds to the increment).
line_increments <- function(path) diff(path)^2
grid_increments <- function(field) {
    c(as.vector(diff(field)^2), as.vector(diff(t(field))^2))
}
line_pair_exponents <- function(h) (h[-1] + h[-length(h)]) / 2
grid_pair_exponents <- function(h) {
    c(as.vector((h[-1, ] + h[-nrow(h), ]) / 2), as.vector((h[, -1] + h[, -ncol(h)]) / 2))
}

# The simulations, each one call per realisation -------------------------------

# The remainder returns its status, which .C drops; where it does not apply it
# leaves out untouched, and the table would claim what it did not measure. So
# the untimed warm-up call checks that it changed out.
added <- function(series, complete, check) {
    if (check && with_remainder && identical(series, complete))
        stop("core_*_remainder did not apply to this shape", call. = FALSE)
    complete
}

quorval_path <- function(h, t, n_terms, seed, check) {
    n <- length(t)
    out <- .C("core_1d_fast", h, t, n_terms, n, out = double(n), seed)$out
    if (!with_remainder)
        return(out)
    added(out, .C("core_1d_remainder", h, t, n_terms, n, out = out, seed)$out, check)
}

# Node (k, l) at (x[k], y[l]) is element k*n_y + l: a matrix of n_y rows.
quorval_field <- function(h, x, y, n_terms, seed, check) {
    nx <- length(x)
    ny <- length(y)
    out <- .C("core_2d_fast", as.vector(h), x, y, n_terms, nx, ny, out = double(nx * ny),
              seed)$out
    if (with_remainder)
        out <- added(out, .C("core_2d_remainder", as.vector(h), x, y, n_terms, nx, ny,
                             out = out, seed)$out, check)
    matrix(out, nrow = ny)
}

peer_path <- function(h, t) RFsimulate(RPintrinsic(RMfbm(alpha = 2 * h)), x = t)
peer_field <- function(h, x, y) RFsimulate(RPintrinsic(RMfbm(alpha = 2 * h)), x = x, y = y)

# Sys.time() reads the clock to the microsecond; proc.time() rounds to the
# millisecond, too coarse for a 1000-point path.
seconds <- function(expression) {
    start <- Sys.time()
    value <- force(expression)
    list(value = value, seconds = as.numeric(Sys.time()) - as.numeric(start))
}

# One row: the median time of a call and the variogram against the closed form.
# simulate(replicate, check) draws one realisation. The first call is a warm-up
# (FFTW's plans, RandomFields' model set-up) and is neither timed nor counted.
measure <- function(simulate, increments, expected, replicates) {
    simulate(0L, TRUE)
    times <- numeric(replicates)
    ratios <- numeric(replicates)
    for (replicate in seq_len(replicates)) {
        run <- seconds(simulate(replicate, FALSE))
        if (!all(is.finite(run$value)))
            stop("a realisation holds a value that is not finite", call. = FALSE)
        times[replicate] <- run$seconds
        ratios[replicate] <- mean(increments(run$value)) / mean(expected)
    }
    list(seconds = median(times), ratio = mean(ratios),
         error = if (replicates > 1) sd(ratios) / sqrt(replicates) else NA_real_)
}

rows <- list()
add_row <- function(shape, h, tool, terms, result) {
    rows[[length(rows) + 1L]] <<- data.frame(shape = shape, h = h, tool = tool, terms = terms,
                                             seconds = result$seconds, ratio = result$ratio,
                                             error = result$error)
}

set.seed(20261222)
# Quorval's seeds: one per shape and replicate, the same for each exponent.
seed <- function(shape, replicate) as.integer(1000 * shape + replicate)

for (s in seq_len(nrow(line_shapes))) {
    n <- line_shapes$n[s]
    replicates <- line_shapes$replicates[s]
    t <- seq(0, 1, length.out = n)
    delta <- 1 / (n - 1)
    terms <- line_terms(delta)
    shape <- sprintf("line n = %d", n)
    h_ramp <- seq(ramp[1], ramp[2], length.out = n)
    for (h in exponents) {
        h_points <- rep(h, n)
        add_row(shape, h, "RandomFields", NA,
                measure(function(r, check) peer_path(h, t), line_increments,
                        peer_variogram(h, delta), replicates))
        add_row(shape, h, "Quorval", terms,
                measure(function(r, check) quorval_path(h_points, t, terms, seed(s, r), check),
                        line_increments, quorval_line_variogram(h, delta), replicates))
    }
    add_row(shape, "0.2 to 0.8", "Quorval", terms,
            measure(function(r, check) quorval_path(h_ramp, t, terms, seed(s, r), check),
                    line_increments,
                    quorval_line_variogram(line_pair_exponents(h_ramp), delta), replicates))
}

for (s in seq_len(nrow(grid_shapes))) {
    n <- grid_shapes$n[s]
    replicates <- grid_shapes$replicates[s]
    x <- seq(0, 1, length.out = n)
    delta <- 1 / (n - 1)
    terms <- grid_terms(delta)
    shape <- sprintf("grid %d^2", n)
    # h rises along x: column k of the n_y-row matrix holds x[k].
    h_ramp <- matrix(rep(seq(ramp[1], ramp[2], length.out = n), each = n), nrow = n)
    for (h in exponents) {
        h_nodes <- matrix(h, n, n)
        add_row(shape, h, "RandomFields", NA,
                measure(function(r, check) peer_field(h, x, x), grid_increments,
                        peer_variogram(h, delta), replicates))
        add_row(shape, h, "Quorval", terms,
                measure(function(r, check) quorval_field(h_nodes, x, x, terms, seed(s, r), check),
                        grid_increments, quorval_grid_variogram(h, delta), replicates))
    }
    add_row(shape, "0.2 to 0.8", "Quorval", terms,
            measure(function(r, check) quorval_field(h_ramp, x, x, terms, seed(s, r), check),
                    grid_increments,
                    quorval_grid_variogram(grid_pair_exponents(h_ramp), delta), replicates))
}

# The table ------------------------------------------------------------------

table <- do.call(rbind, rows)

format_seconds <- function(s) {
    ifelse(s < 1, sprintf("%.1f ms", 1e3 * s), sprintf("%.2f s", s))
}
format_ratio <- function(ratio, error) {
    ifelse(is.na(error), sprintf("%.3f", ratio), sprintf("%.3f ± %.3f", ratio, error))
}

cpu <- system2("lscpu", stdout = TRUE)
cpu <- sub("^Model name: *", "", grep("^Model name:", cpu, value = TRUE))
allowed <- grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
cat(sprintf("CPU: %s; this process may run on CPUs %s\n", paste(cpu, collapse = ", "),
            sub("^Cpus_allowed_list:[[:space:]]*", "", allowed)))
cat(sprintf("Quorval %s (%s), RandomFields %s, %s\n",
            system2("pkg-config", c("--modversion", "quorval"), stdout = TRUE),
            if (with_remainder) "series and remainder" else "series only",
            as.character(packageVersion("RandomFields")), R.version.string))
cat(sprintf(paste("variogram: mean squared increment at lag delta over the closed form,",
                  "± its standard error over replicates; equal quality within %g %%\n\n"),
            100 * tolerance))

cat("| shape | h | RandomFields | variogram | Quorval | N | variogram |",
    "RandomFields / Quorval | ramp / constant |\n")
cat("|---|---|---|---|---|---|---|---|---|\n")
for (shape in unique(table$shape)) {
    here <- table[table$shape == shape, ]
    ramp_row <- here[here$h == "0.2 to 0.8", ]
    for (h in unique(here$h)) {
        peer <- here[here$h == h & here$tool == "RandomFields", ]
        ours <- here[here$h == h & here$tool == "Quorval", ]
        constant_time <- here$seconds[here$tool == "Quorval" & here$h != "0.2 to 0.8"]
        cat(sprintf("| %s | %s | %s | %s | %s | %d | %s | %s | %s |\n", shape, h,
                    if (nrow(peer)) format_seconds(peer$seconds) else "cannot",
                    if (nrow(peer)) format_ratio(peer$ratio, peer$error) else "",
                    format_seconds(ours$seconds), ours$terms,
                    format_ratio(ours$ratio, ours$error),
                    if (nrow(peer)) sprintf("%.2f×", peer$seconds / ours$seconds) else "",
                    if (h == "0.2 to 0.8")
                        sprintf("%.2f×", ours$seconds / max(constant_time)) else ""))
    }
}
cat("\nThe ramp's variogram is against the closed form at each pair's mean exponent.\n")
missed <- table[abs(table$ratio - 1) > tolerance & table$h != "0.2 to 0.8", ]
for (r in seq_len(nrow(missed)))
    cat(sprintf("%s, h = %s: %s's variogram is %.1f %% off its closed form\n", missed$shape[r],
                missed$h[r], missed$tool[r], 100 * (missed$ratio[r] - 1)))
