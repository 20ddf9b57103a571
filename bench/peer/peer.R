# Quorval against RandomFields, in one R process, at equal quality.
#
#   taskset -c 0 Rscript bench/peer/peer.R [--quick] [--series-only]
#                                          [--head-scale=S] [--only=line|grid]
#
# (bench/peer/run.sh builds, installs and pins the run.) Quorval is reached
# through .C in the installed library that pkg-config names: core_*_fast and
# then core_*_remainder, each timed on its own, so the script needs nothing
# from the R package. For every shape and exponent both tools draw
# independent realisations on the unit interval or square; each call is
# timed alone and the median is reported, and the lag-delta variogram of the
# same realisations (delta the spacing) is set against each tool's own closed
# form. RandomFields takes one exponent only, so the rows with h rising from
# 0.2 to 0.8 are Quorval's alone. RandomFields is timed twice: one
# realisation per call, as Quorval, and k per call (n = k, k the shape's
# fewest replicates), which sets its embedding up once for all k; the second
# table and the targets give both.
#
# Every row also reads how long the process was kept from its core: waiting
# for it behind other work (/proc/self/schedstat) or stolen by the hypervisor
# (/proc/stat). A row kept away for more than 3 % of its calls' wall time is
# measured again, up to three times, and the table keeps the least disturbed
# attempt and says how busy the core was for it.
#
# --quick        the smallest shapes and few replicates: checks the script end
#                to end in seconds; its figures mean nothing.
# --series-only  the series without the remainder, at the series' own default
#                term counts, even where the library has the remainder.
# --head-scale=S Quorval's term counts are S times the defaults (4/delta on
#                the line, 1/delta^2 on the grid): to find the smallest head
#                that keeps the variogram within 2 %.
# --only=line    the line shapes alone (or =grid): to repeat half a run.

arguments <- commandArgs(trailingOnly = TRUE)
option_value <- function(name, default) {
    given <- grep(sprintf("^%s=", name), arguments, value = TRUE)
    if (length(given)) sub("^[^=]*=", "", given[length(given)]) else default
}
known <- c("--quick", "--series-only")
valued <- c("--head-scale", "--only")
unknown <- arguments[!arguments %in% known & !sub("=.*", "", arguments) %in% valued]
if (length(unknown))
    stop(sprintf("unknown argument %s; known: %s", paste(unknown, collapse = " "),
                 paste(c(known, paste0(valued, "=...")), collapse = " ")), call. = FALSE)
quick <- "--quick" %in% arguments
head_scale <- as.numeric(option_value("--head-scale", "1"))
if (!is.finite(head_scale) || head_scale <= 0)
    stop("--head-scale takes a positive number", call. = FALSE)
only <- option_value("--only", "both")
if (!only %in% c("line", "grid", "both"))
    stop("--only takes line or grid", call. = FALSE)

if (!requireNamespace("RandomFields", quietly = TRUE))
    stop("the peer is the R package RandomFields (Debian: r-cran-randomfields)", call. = FALSE)
suppressPackageStartupMessages(library(RandomFields))
# Plain arrays instead of sp objects, so the timed call is the simulation and
# not the wrapping; R's own generator draws, so set.seed() repeats the run;
# no progress characters (and their newline) for calls of n > 1.
RFoptions(spConform = FALSE, seed = NA, printlevel = 0, install = "no", pch = "")

libdir <- system2("pkg-config", c("--variable=libdir", "quorval"), stdout = TRUE)
library_file <- file.path(libdir, "libQuorval.so")
if (length(libdir) != 1L || !file.exists(library_file))
    stop("no libQuorval.so where pkg-config points; set PKG_CONFIG_PATH to the ",
         "installed prefix's lib/pkgconfig", call. = FALSE)
dyn.load(library_file)
with_remainder <- !"--series-only" %in% arguments && is.loaded("core_1d_remainder")

# Shapes and replicates ------------------------------------------------------

# Each row draws at least its shape's fewest replicates and then more until
# the variogram's standard error over the replicates is at most 0.5 % (a
# quarter of the tolerance), or its most. At h = 0.3 the fewest give about
# 2e5 increments or more, a standard error of a few tenths of a percent, and
# at least 6 on the grid, so that the spread itself is measured; at
# h = 0.7 the increments are correlated over long distances (in the plane
# their squares' correlations are not summable), so one field's mean square
# varies by a few percent and the grid needs ten times the replicates.
line_shapes <- if (quick) data.frame(n = 1000, fewest = 4, most = 8) else
    data.frame(n = c(1000, 4096, 16384), fewest = c(100, 30, 10), most = c(400, 120, 40))
grid_shapes <- if (quick) data.frame(n = 64, fewest = 3, most = 6) else
    data.frame(n = c(256, 512, 1024), fewest = c(8, 6, 6), most = c(64, 32, 16))
target_error <- 0.005
# RandomFields' batched rows: calls of the shape's fewest replicates each, at
# least 3 calls (two batch means that happen to agree would stop the row with
# a standard error that means nothing) and as many as make up the most.
batches <- function(replicates)
    data.frame(fewest = 3L, most = max(3L, ceiling(replicates$most / replicates$fewest)))
if (only == "grid") line_shapes <- line_shapes[0, ]
if (only == "line") grid_shapes <- grid_shapes[0, ]
exponents <- c(0.3, 0.7)
ramp <- c(0.2, 0.8)
tolerance <- 0.02
busy_enough <- 0.97
attempts <- 3L

# Term counts: the tool's defaults, times --head-scale. With the remainder
# standing in for the omitted terms a short head suffices (4/delta on the
# line, 1/delta^2 on the grid); the series alone needs 100/delta and
# pi/delta^2 to come close.
line_terms <- function(delta)
    as.integer(max(1, ceiling(head_scale * (if (with_remainder) 4 else 100) / delta)))
grid_terms <- function(delta)
    as.integer(max(1, ceiling(head_scale * (if (with_remainder) 1 else pi) / delta^2)))

# Closed forms of E[(X(t + delta) - X(t))^2] -----------------------------------
# (bench/peer/constants.R checks Quorval's against the spectral integrals and
# against the series.)

# Quorval's line: (2/h) Gamma(1-2h) cos(pi h) delta^(2h). At h = 1/2 Gamma has
# a pole and cos a zero; their product tends to pi/2, so the constant to 2 pi.
quorval_line_variogram <- function(h, delta) {
    constant <- ifelse(abs(h - 0.5) < 1e-6, 2 * pi,
                       suppressWarnings((2 / h) * gamma(1 - 2 * h) * cos(pi * h)))
    constant * delta^(2 * h)
}
quorval_grid_variogram <- function(h, delta)
    4 * pi * gamma(1 - h) / (4^h * h * gamma(1 + h)) * delta^(2 * h)
# RMfbm's variogram is r^alpha, alpha = 2h, in RandomFields' convention
# gamma(r) = E[(Z(x + r) - Z(x))^2] / 2: twice that for the mean square.
peer_variogram <- function(h, delta) 2 * delta^(2 * h)

# Squared increments at lag delta, and what the closed form expects for each
# (with h varying, at the pair's mean exponent: a local reading only, since
# the exponent's own change between the two points adds to the increment).
line_increments <- function(path) diff(path)^2
grid_increments <- function(field) {
    c(as.vector(diff(field)^2), as.vector(diff(t(field))^2))
}
# A batch of k (RandomFields with n = k): a matrix of k columns on the line,
# diff() working down each; an n_x by n_y by k array on the grid.
grid_batch_increments <- function(fields) {
    if (length(dim(fields)) == 2L) return(grid_increments(fields))
    unlist(lapply(seq_len(dim(fields)[3]), function(i) grid_increments(fields[, , i])))
}
line_pair_exponents <- function(h) (h[-1] + h[-length(h)]) / 2
grid_pair_exponents <- function(h) {
    c(as.vector((h[-1, ] + h[-nrow(h), ]) / 2), as.vector((h[, -1] + h[, -ncol(h)]) / 2))
}

# Clocks -----------------------------------------------------------------------

# Sys.time() reads the clock to the microsecond; proc.time() rounds to the
# millisecond, too coarse for a 1000-point path.
now <- function() as.numeric(Sys.time())
# Time this process was kept from its core, in seconds: what it spent
# waiting for the core while runnable (the second field of
# /proc/self/schedstat, in ns, exact whenever it is read, since it is counted
# up each time the thread gets the core back), plus the hypervisor's steal on
# the one core the process may run on (/proc/stat, in clock ticks of 10 ms).
# Without schedstat it reads 0 and no row is repeated.
allowed_cpus <- sub("^Cpus_allowed_list:[[:space:]]*", "",
                    grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE))
pinned_cpu <- if (grepl("^[0-9]+$", allowed_cpus)) allowed_cpus else NA
schedstat <- "/proc/self/schedstat"
kept_away <- function() {
    wait <- if (file.exists(schedstat))
        as.numeric(strsplit(readLines(schedstat), " ")[[1]][2]) / 1e9 else 0
    steal <- 0
    if (!is.na(pinned_cpu)) {
        line <- grep(sprintf("^cpu%s ", pinned_cpu), readLines("/proc/stat"), value = TRUE)
        steal <- as.numeric(strsplit(line, " +")[[1]][9]) / 100
    }
    wait + steal
}

# The simulations, each one call per realisation -------------------------------

# The remainder returns its status, which .C drops; where it does not apply it
# leaves out untouched, and the table would claim what it did not measure. So
# the untimed warm-up call checks that it changed out.
added <- function(series, complete, check) {
    if (check && identical(series, complete))
        stop("core_*_remainder did not apply to this shape", call. = FALSE)
    complete
}

# Each returns the realisation and the seconds of its parts: Quorval's
# series (core_*_fast) and remainder apart, RandomFields' one call.
quorval_path <- function(h, t, n_terms, seed, check) {
    n <- length(t)
    start <- now()
    out <- .C("core_1d_fast", h, t, n_terms, n, out = double(n), seed)$out
    middle <- now()
    if (with_remainder)
        out <- added(out, .C("core_1d_remainder", h, t, n_terms, n, out = out, seed)$out, check)
    list(value = out, parts = c(series = middle - start, remainder = now() - middle))
}

# Node (k, l) at (x[k], y[l]) is element k*n_y + l: a matrix of n_y rows.
quorval_field <- function(h, x, y, n_terms, seed, check) {
    nx <- length(x)
    ny <- length(y)
    h <- as.vector(h)
    start <- now()
    out <- .C("core_2d_fast", h, x, y, n_terms, nx, ny, out = double(nx * ny), seed)$out
    middle <- now()
    if (with_remainder)
        out <- added(out, .C("core_2d_remainder", h, x, y, n_terms, nx, ny, out = out,
                             seed)$out, check)
    list(value = matrix(out, nrow = ny),
         parts = c(series = middle - start, remainder = now() - middle))
}

timed <- function(expression) {
    start <- now()
    value <- force(expression)
    list(value = value, parts = c(total = now() - start))
}
peer_path <- function(h, t) timed(RFsimulate(RPintrinsic(RMfbm(alpha = 2 * h)), x = t))
peer_field <- function(h, x, y)
    timed(RFsimulate(RPintrinsic(RMfbm(alpha = 2 * h)), x = x, y = y))
# RandomFields also draws k realisations in one call (n = k), setting up its
# embedding once: two realisations per FFT, and the set-up is most of a
# single call's time. Quorval has no such call (one realisation per call, any
# set-up included), so these rows read what a user of RandomFields who wants
# many realisations pays for each. The time is per realisation; the untimed
# warm-up draws one.
peer_batch <- function(h, k, check, ...) {
    if (check) k <- 1L
    run <- timed(RFsimulate(RPintrinsic(RMfbm(alpha = 2 * h)), ..., n = k))
    run$parts <- run$parts / k
    run
}

# One row: the median time of a call (and of its parts) and the variogram
# against the closed form. simulate(replicate, check) draws one realisation.
# The first call is a warm-up (FFTW's plans, RandomFields' model set-up) and
# is neither timed nor counted.
measure_once <- function(simulate, increments, expected, replicates) {
    simulate(0L, TRUE)
    parts <- NULL
    ratios <- numeric(0)
    wall <- 0
    away <- 0
    for (replicate in seq_len(replicates$most)) {
        away_start <- kept_away()
        wall_start <- now()
        run <- simulate(replicate, FALSE)
        wall <- wall + now() - wall_start
        away <- away + kept_away() - away_start
        if (!all(is.finite(run$value)))
            stop("a realisation holds a value that is not finite", call. = FALSE)
        parts <- rbind(parts, run$parts)
        ratios[replicate] <- mean(increments(run$value)) / mean(expected)
        if (replicate >= replicates$fewest && replicate >= 2 &&
            sd(ratios) / sqrt(replicate) <= target_error)
            break
    }
    count <- length(ratios)
    list(seconds = median(rowSums(parts)), parts = apply(parts, 2, median),
         ratio = mean(ratios), error = if (count > 1) sd(ratios) / sqrt(count) else NA_real_,
         replicates = count, busy = 1 - away / wall)
}

measure <- function(simulate, increments, expected, replicates) {
    best <- NULL
    for (attempt in seq_len(attempts)) {
        result <- measure_once(simulate, increments, expected, replicates)
        result$attempts <- attempt
        if (is.null(best) || result$busy > best$busy)
            best <- result
        if (result$busy >= busy_enough)
            break
    }
    best
}

rows <- list()
add_row <- function(shape, h, tool, terms, result, per_call = 1L) {
    load_averages[length(load_averages) + 1L] <<-
        as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
    part <- function(name) if (name %in% names(result$parts)) result$parts[[name]] else NA_real_
    rows[[length(rows) + 1L]] <<- data.frame(
        shape = shape, h = h, tool = tool, terms = terms, seconds = result$seconds,
        series = part("series"), remainder = part("remainder"), ratio = result$ratio,
        error = result$error, replicates = result$replicates, busy = result$busy,
        attempts = result$attempts, per_call = per_call)
}

# The load on the whole machine: the 1-minute load average at every row, and
# the share of all CPUs' time that was not idle from the first row to the
# last (/proc/stat's first line; the pinned core counts as one of them).
load_averages <- numeric(0)
machine_ticks <- function() {
    ticks <- as.numeric(strsplit(readLines("/proc/stat", n = 1L), " +")[[1]][-1])
    c(total = sum(ticks[1:8]), idle = ticks[4] + ticks[5])   # idle and iowait
}
load_at_start <- readLines("/proc/loadavg")
ticks_at_start <- machine_ticks()
started <- now()
set.seed(20261222)
# Quorval's seeds: one per shape and replicate, the same for each exponent.
seed <- function(shape, replicate) as.integer(1000 * shape + replicate)

for (s in seq_len(nrow(line_shapes))) {
    n <- line_shapes$n[s]
    replicates <- line_shapes[s, c("fewest", "most")]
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
        k <- replicates$fewest
        add_row(shape, h, "RandomFields batch", NA,
                measure(function(r, check) peer_batch(h, k, check, x = t), line_increments,
                        peer_variogram(h, delta), batches(replicates)), per_call = k)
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
    replicates <- grid_shapes[s, c("fewest", "most")]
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
        k <- replicates$fewest
        add_row(shape, h, "RandomFields batch", NA,
                measure(function(r, check) peer_batch(h, k, check, x = x, y = x),
                        grid_batch_increments, peer_variogram(h, delta), batches(replicates)),
                per_call = k)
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
is_ramp <- table$h == "0.2 to 0.8"
ticks_at_end <- machine_ticks()
machine_busy <- 1 - diff(c(ticks_at_start[["idle"]], ticks_at_end[["idle"]])) /
    diff(c(ticks_at_start[["total"]], ticks_at_end[["total"]]))

format_seconds <- function(s) {
    ifelse(is.na(s), "", ifelse(s < 1, sprintf("%.1f ms", 1e3 * s), sprintf("%.2f s", s)))
}
# The variogram's error: mean squared increment over the closed form, less 1,
# in percent, ± its standard error over the replicates (their count).
format_error <- function(ratio, error, count) {
    ifelse(is.na(error), sprintf("%+.1f %% (%d)", 100 * (ratio - 1), count),
           sprintf("%+.1f ± %.1f %% (%d)", 100 * (ratio - 1), 100 * error, count))
}
format_busy <- function(busy, attempts) {
    sprintf("%.1f %%%s", 100 * busy, ifelse(attempts > 1, sprintf(" (try %d)", attempts), ""))
}

cpu <- system2("lscpu", stdout = TRUE)
cpu <- sub("^Model name: *", "", grep("^Model name:", cpu, value = TRUE))
cat(sprintf("CPU: %s, %d CPUs; this process may run on CPUs %s\n",
            paste(cpu, collapse = ", "), parallel::detectCores(), allowed_cpus))
cat(sprintf(paste0("load average at the start: %s; at the end: %s (%.0f s); 1-minute load ",
                   "average at the rows %.2f to %.2f; all CPUs %.0f %% busy during the run\n"),
            paste(strsplit(load_at_start, " ")[[1]][1:3], collapse = " "),
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "),
            now() - started, min(load_averages), max(load_averages), 100 * machine_busy))
cat(sprintf("Quorval %s (%s), RandomFields %s, %s\n",
            system2("pkg-config", c("--modversion", "quorval"), stdout = TRUE),
            paste0(if (with_remainder) "series and remainder" else "series only",
                   if (head_scale != 1) sprintf(", %g times the default terms", head_scale)
                   else ", the default terms"),
            as.character(packageVersion("RandomFields")), R.version.string))
cat(sprintf(paste("variogram error: the mean squared increment at lag delta over the tool's",
                  "closed form, less 1, ± its standard error over the replicates (their",
                  "count in brackets); equal quality: within %g %%. Times: the median call.",
                  "Quorval / RandomFields: the ratio of the times (below 1: Quorval is",
                  "faster).\n\n"), 100 * tolerance))

cat("| shape | h | RandomFields | its variogram error | Quorval | series + remainder | N |",
    "its variogram error | Quorval / RandomFields | ramp / constant h 0.3, 0.7 | core busy |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|\n")
for (shape in unique(table$shape)) {
    here <- table[table$shape == shape, ]
    constant_time <- function(h) here$seconds[here$tool == "Quorval" & here$h == h]
    for (h in unique(here$h)) {
        peer <- here[here$h == h & here$tool == "RandomFields", ]
        ours <- here[here$h == h & here$tool == "Quorval", ]
        cat(sprintf("| %s | %s | %s | %s | %s | %s | %d | %s | %s | %s | %s |\n", shape, h,
                    if (nrow(peer)) format_seconds(peer$seconds) else "cannot",
                    if (nrow(peer)) format_error(peer$ratio, peer$error, peer$replicates) else "",
                    format_seconds(ours$seconds),
                    if (with_remainder) paste(format_seconds(ours$series), "+",
                                              format_seconds(ours$remainder)) else "",
                    ours$terms, format_error(ours$ratio, ours$error, ours$replicates),
                    if (nrow(peer)) sprintf("%.2f", ours$seconds / peer$seconds) else "",
                    if (h == "0.2 to 0.8")
                        sprintf("%.2f×, %.2f×", ours$seconds / constant_time("0.3"),
                                ours$seconds / constant_time("0.7")) else "",
                    format_busy(min(c(peer$busy, ours$busy)),
                                max(c(peer$attempts, ours$attempts)))))
    }
}
batched <- table[table$tool == "RandomFields batch", ]
if (nrow(batched)) {
    cat(paste("\nRandomFields drawing k realisations per call (RFsimulate(..., n = k), k the",
              "shape's fewest replicates), against the same Quorval rows: time per",
              "realisation, the median over the calls (their count in brackets, after the",
              "variogram error's).\n\n"))
    cat("| shape | h | k | RandomFields per realisation | its variogram error | Quorval |",
        "Quorval / RandomFields | core busy |\n")
    cat("|---|---|---|---|---|---|---|---|\n")
    for (r in seq_len(nrow(batched))) {
        b <- batched[r, ]
        ours <- table[table$shape == b$shape & table$h == b$h & table$tool == "Quorval", ]
        cat(sprintf("| %s | %s | %d | %s | %s | %s | %.2f | %s |\n", b$shape, b$h, b$per_call,
                    format_seconds(b$seconds), format_error(b$ratio, b$error, b$replicates),
                    format_seconds(ours$seconds), ours$seconds / b$seconds,
                    format_busy(b$busy, b$attempts)))
    }
}
cat(paste("\nThe ramp's variogram is against the closed form at each pair's mean exponent.",
          "Core busy: the share of the timed calls' wall time that the process was not",
          "kept from its core, waiting for it or stolen by the hypervisor (the lower of the",
          "two tools'), and the attempt kept where a row was measured again.\n"))
missed <- table[abs(table$ratio - 1) > tolerance & !is_ramp, ]
for (r in seq_len(nrow(missed)))
    cat(sprintf("%s, h = %s: %s's variogram is %+.1f %% off its closed form: not equal quality\n",
                missed$shape[r], missed$h[r], missed$tool[r], 100 * (missed$ratio[r] - 1)))

# The speed targets ---------------------------------------------------------------

time_of <- function(shape, h, tool) {
    row <- table[table$shape == shape & table$h == h & table$tool == tool, ]
    if (nrow(row)) row$seconds else NA_real_
}
verdict <- function(met) if (met) "met" else "missed"
cat(sprintf("\nSpeed targets (shapes not run are left out%s):\n",
            if (quick) "; --quick stands its smallest shapes in for the targets' own, so these verdicts mean nothing" else ""))
for (n in if (quick) 64 else c(512, 1024)) {
    shape <- sprintf("grid %d^2", n)
    for (h in c("0.3", "0.7")) {
        speedup <- time_of(shape, h, "RandomFields") / time_of(shape, h, "Quorval")
        batch <- time_of(shape, h, "RandomFields batch") / time_of(shape, h, "Quorval")
        if (!is.na(speedup))
            cat(sprintf(paste("- %s, h = %s, constant: %.2f× faster than RandomFields (target",
                              "≥ 5×): %s; %.2f× against its batched calls: %s\n"),
                        shape, h, speedup, verdict(speedup >= 5), batch, verdict(batch >= 5)))
    }
}
# The ramp against each constant h: met only if within 2× of both.
for (shape in unique(table$shape)) {
    slowdown <- time_of(shape, "0.2 to 0.8", "Quorval") /
        c(time_of(shape, "0.3", "Quorval"), time_of(shape, "0.7", "Quorval"))
    cat(sprintf("- %s, h ramp: %.2f× Quorval's time at h = 0.3, %.2f× at h = 0.7 (target ≤ 2×): %s\n",
                shape, slowdown[1], slowdown[2], verdict(all(slowdown <= 2))))
}
line_top <- sprintf("line n = %d", if (quick) 1000 else 16384)
for (h in c("0.3", "0.7")) {
    slowdown <- time_of(line_top, h, "Quorval") / time_of(line_top, h, "RandomFields")
    batch <- time_of(line_top, h, "Quorval") / time_of(line_top, h, "RandomFields batch")
    if (!is.na(slowdown))
        cat(sprintf(paste("- %s, h = %s, constant: Quorval takes %.2f× RandomFields' time",
                          "(target ≤ 2×): %s; %.2f× its batched calls': %s\n"), line_top, h,
                    slowdown, verdict(slowdown <= 2), batch, verdict(batch <= 2)))
}
