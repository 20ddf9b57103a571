# Multifractional paths and fields from the Quorval library. The checks live
# here, where an error can name the argument; src/quorval_r.c only marshals.

qv_path <- function(h, t, n_terms = NULL, seed = NULL, exact = FALSE, remainder = TRUE) {
    t <- finite_doubles(t, "t")
    h <- exponents(h, length(t), "one per point of 't'")
    remainder <- flag(remainder, "remainder")
    n_terms <- term_count(n_terms, default_line_terms(t, remainder))
    seed <- seed_value(seed)
    exact <- flag(exact, "exact")
    path <- .Call(C_qv_line, h, t, n_terms, seed, exact, remainder)
    with_run(path, seed, n_terms, "line")
}

qv_field <- function(h, x, y, n_terms = NULL, seed = NULL, exact = FALSE, remainder = TRUE) {
    x <- finite_doubles(x, "x")
    y <- finite_doubles(y, "y")
    h <- exponents(h, length(x) * length(y), "one per node, length(x) * length(y) of them")
    if (is.matrix(h) && !identical(dim(h), c(length(x), length(y))))
        stop("'h' as a matrix must be length(x) by length(y), with h[k, l] at (x[k], y[l])",
             call. = FALSE)
    remainder <- flag(remainder, "remainder")
    n_terms <- term_count(n_terms, default_grid_terms(x, y, remainder))
    seed <- seed_value(seed)
    exact <- flag(exact, "exact")
    field <- .Call(C_qv_grid, as.vector(h), x, y, n_terms, seed, exact, remainder)
    with_run(field, seed, n_terms, "grid")
}

qv_version <- function() .Call(C_qv_library_version)

# The threads every later fast call (qv_path, qv_field) shares its own work
# among; the results do not depend on it. Returns the count in effect,
# invisibly.
qv_set_threads <- function(threads) {
    if (!is.numeric(threads) || length(threads) != 1L || !is.finite(threads) ||
        threads != round(threads) || abs(threads) > .Machine$integer.max)
        stop("'threads' must be one whole number", call. = FALSE)
    invisible(.Call(C_qv_library_set_threads, as.integer(threads)))
}

qv_threads <- function() .Call(C_qv_library_threads)

# Arguments ------------------------------------------------------------------

finite_doubles <- function(values, name) {
    if (!is.numeric(values) || is.object(values))
        stop(sprintf("'%s' must be a numeric vector", name), call. = FALSE)
    if (!all(is.finite(values)))
        stop(sprintf("'%s' must hold finite numbers only (no NA, NaN or Inf)", name),
             call. = FALSE)
    as.double(values)
}

# Outside 0 < h < 1 the full series has no limit (its variance diverges at
# high frequencies for h <= 0 and at low ones for h >= 1), so a truncated sum
# would mean nothing.
exponents <- function(h, count, wanted) {
    shape <- dim(h)
    h <- finite_doubles(h, "h")
    if (any(h <= 0 | h >= 1))
        stop("'h' must lie strictly between 0 and 1", call. = FALSE)
    if (length(h) == 1L)
        return(rep(h, count))
    if (length(h) != count)
        stop(sprintf("'h' has %d values: give one value, or %s", length(h), wanted),
             call. = FALSE)
    dim(h) <- shape
    h
}

# A count from R is often a double (1e5, 100 * n): take any whole number that
# fits the library's 32-bit int. A double handed on as it is would be read as
# an int's bits and give garbage.
term_count <- function(n_terms, default) {
    if (is.null(n_terms))
        return(default)
    if (!is.numeric(n_terms) || length(n_terms) != 1L || !is.finite(n_terms) ||
        n_terms != round(n_terms) || n_terms < 1 || n_terms > .Machine$integer.max)
        stop(sprintf("'n_terms' must be one whole number from 1 to %d",
                     .Machine$integer.max), call. = FALSE)
    as.integer(n_terms)
}

# The library reads a seed's 32 bits as unsigned: 0 to 2^32 - 1, more than
# an R integer holds, so it travels as a double. Without a seed one is drawn
# from R's generator, so set.seed() makes the run repeatable too.
seed_value <- function(seed) {
    if (is.null(seed))
        return(floor(runif(1L, 0, 4294967296)))
    if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
        seed != round(seed) || seed < 0 || seed > 4294967295)
        stop("'seed' must be one whole number from 0 to 4294967295", call. = FALSE)
    as.double(seed)
}

flag <- function(value, name) {
    if (!is.logical(value) || length(value) != 1L || is.na(value))
        stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
    value
}

# Term counts the quorval tool takes by default (tools/simulate.cpp), delta
# the mean spacing of the points, on the grid the finer of the two axes'
# spacings: with the remainder (the tool's default) 4/delta on the line and
# 1/delta^2 on the grid; for the series alone (--series-only) 100/delta and
# pi/delta^2.
mean_spacing <- function(values) {
    if (length(values) < 2L)
        return(NA_real_)
    spacing <- diff(range(values)) / (length(values) - 1)
    if (spacing > 0) spacing else NA_real_
}

terms_within_int <- function(terms) {
    as.integer(min(max(ceiling(terms), 1), .Machine$integer.max))
}

default_line_terms <- function(t, remainder) {
    spacing <- mean_spacing(t)
    terms_within_int((if (remainder) 4 else 100) / if (is.na(spacing)) 1 else spacing)
}

default_grid_terms <- function(x, y, remainder) {
    spacing <- suppressWarnings(min(mean_spacing(x), mean_spacing(y), na.rm = TRUE))
    terms_within_int((if (remainder) 1 else pi) / if (is.finite(spacing)) spacing^2 else 1)
}

# Why the library did not add the remainder, by its status (quorval.h).
remainder_reason <- function(status, shape) {
    if (status == 2L)
        return("no working memory for it, or no FFT in this build")
    if (shape == "line")
        paste("it does not apply to these points: more than 1024 points not evenly",
              "spaced on a lattice through the origin (t[1] / spacing a whole number)")
    else
        paste("it does not apply to this grid: each axis must be evenly spaced on a",
              "lattice through the origin (x[1] / spacing a whole number), the grid more",
              "than one node, and the spacing not far coarser than the series' last",
              "wavelength")
}

with_run <- function(result, seed, n_terms, shape) {
    status <- attr(result, "remainder_status")
    attr(result, "remainder_status") <- NULL
    if (!is.na(status) && status != 0L)
        warning(sprintf("remainder not added (%s); the series alone, smoother at fine scales",
                        remainder_reason(status, shape)), call. = FALSE)
    attr(result, "seed") <- seed
    attr(result, "n_terms") <- n_terms
    attr(result, "remainder_added") <- !is.na(status) && status == 0L
    result
}
