# Multifractional paths and fields from the Quorval library. The checks live
# here, where an error can name the argument; src/quorval_r.c only marshals.

qv_path <- function(h, t, n_terms = NULL, seed = NULL, exact = FALSE, remainder = TRUE,
                    n = 1, as = c("array", "list"), draws = "full") {
    as <- match.arg(as)
    t <- finite_doubles(t, "t")
    remainder <- flag(remainder, "remainder")
    h <- exponents(h, length(t), "one per point of 't'", remainder)
    if (length(h) == 1L)
        h <- rep(h, length(t))
    n <- replicate_count(n, length(t))
    n_terms <- term_count(n_terms, default_line_terms(t, remainder))
    seeds <- member_seeds(seed_value(seed), n)
    exact <- flag(exact, "exact")
    mode <- draw_mode(draws)
    paths <- lapply(seeds, function(s)
        with_run(library_call(.Call(C_qv_line, h, t, n_terms, s, exact, remainder, mode)), s,
                 n_terms))
    replicates(paths, as, seeds)
}

qv_field <- function(h, x, y, n_terms = NULL, seed = NULL, exact = FALSE, remainder = TRUE,
                     n = 1, as = c("array", "list", "SpatRaster", "stars"), draws = "full") {
    as <- match.arg(as)
    x <- finite_doubles(x, "x")
    y <- finite_doubles(y, "y")
    n <- replicate_count(n, as.double(length(x)) * length(y))
    remainder <- flag(remainder, "remainder")
    h <- exponents(h, as.double(length(x)) * length(y),
                   "one per node, length(x) * length(y) of them", remainder)
    if (is.matrix(h) && !identical(dim(h), c(length(x), length(y))))
        stop("'h' as a matrix must be length(x) by length(y), with h[k, l] at (x[k], y[l])",
             call. = FALSE)
    n_terms <- term_count(n_terms, default_grid_terms(x, y, remainder))
    seeds <- member_seeds(seed_value(seed), n)
    exact <- flag(exact, "exact")
    mode <- draw_mode(draws)
    raster <- if (as %in% c("SpatRaster", "stars")) raster_axes(x, y, as) else NULL
    fields <- lapply(seeds, function(s)
        with_run(library_call(.Call(C_qv_grid, as.vector(h), x, y, n_terms, s, exact,
                                       remainder, mode)),
                 s, n_terms))
    switch(as,
           SpatRaster = as_spatraster(fields, raster, seeds),
           stars = as_stars(fields, raster, seeds),
           replicates(fields, as, seeds))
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
    bad <- which(!is.finite(values))
    if (length(bad) > 0L) {
        value <- values[bad[1L]]
        what <- if (is.nan(value)) "NaN" else if (is.na(value)) "NA" else
            sprintf("an infinity (%s)", format(value))
        stop(sprintf("'%s'[%d] is %s: '%s' must hold finite numbers only", name, bad[1L], what,
                     name), call. = FALSE)
    }
    as.double(values)
}

# Outside 0 < h < 1 the full series has no limit (its variance diverges at
# high frequencies for h <= 0 and at low ones for h >= 1): with the remainder
# such an h is refused. The series alone, a finite sum, takes any h in
# [-20, 20] (beyond, the damping of the terms could overflow) with a
# warning, as the tool's --series-only does.
exponents <- function(h, count, wanted, remainder = TRUE) {
    shape <- dim(h)
    h <- finite_doubles(h, "h")
    outside <- which(h <= 0 | h >= 1)
    if (length(outside) > 0L && remainder)
        stop(sprintf("'h'[%d] = %s: 'h' must lie in (0, 1), where the series is a %s",
                     outside[1L], format(h[outside[1L]]),
                     "multifractional Brownian motion; remainder = FALSE gives the series alone"),
             call. = FALSE)
    beyond <- which(h < -20 | h > 20)
    if (length(beyond) > 0L)
        stop(sprintf("'h'[%d] = %s: 'h' must lie in [-20, 20], where the damping of the %s",
                     beyond[1L], format(h[beyond[1L]]), "terms cannot overflow"),
             call. = FALSE)
    if (length(outside) > 0L)
        warning(sprintf("'h'[%d] = %s is outside (0, 1), where the series is not a %s",
                        outside[1L], format(h[outside[1L]]), "multifractional Brownian motion"),
                call. = FALSE)
    if (length(h) == 1L)
        return(h)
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

# Term counts the quorval tool takes by default: the library's one rule
# (quorval_default_terms), delta the mean spacing of the points, on the grid
# the finer of the two axes' spacings: with the remainder (the tool's
# default) the cheapest head that keeps the series' own law (see the C
# header); for the series alone (--series-only) 100/delta and pi/delta^2. A
# count past the largest integer is refused, as the tool refuses it.
default_terms <- function(x, y, remainder) {
    terms <- .Call(C_qv_default_terms, as.double(x), if (is.null(y)) NULL else as.double(y),
                   remainder)
    if (terms == 0L)
        stop("the default term count for this spacing is more than the largest count, ",
             "2147483647; give 'n_terms'", call. = FALSE)
    terms
}

default_line_terms <- function(t, remainder) default_terms(t, NULL, remainder)

default_grid_terms <- function(x, y, remainder) default_terms(x, y, remainder)

# draws = "full" (the default): the arrival times at a double's full
# resolution, right up to h near 1; 15: the 15-bit law and its bits (the
# earlier default), as the tool's --draws 15.
draw_mode <- function(draws) {
    if (identical(draws, "full"))
        return(0L)
    if (is.numeric(draws) && length(draws) == 1L && !is.na(draws) && draws == 15)
        return(15L)
    stop("'draws' must be \"full\" or 15", call. = FALSE)
}

# The remainder was asked for and the library could not add it: an error
# naming its reason in the library's words, since the series alone is
# smoother at fine scales than the process it stands for.
with_run <- function(result, seed, n_terms) {
    status <- attr(result, "remainder_status")
    attr(result, "remainder_status") <- NULL
    if (!is.na(status) && status != 0L)
        stop(sprintf(paste("the remainder cannot be added: %s (status %d); remainder = FALSE",
                           "gives the series alone, smoother at fine scales"),
                     .Call(C_qv_status_message, status), status), call. = FALSE)
    attr(result, "seed") <- seed
    attr(result, "n_terms") <- n_terms
    attr(result, "remainder_added") <- !is.na(status)
    result
}

# The result of a library call that R's interrupt stops: the C side returns
# NULL when it saw one, and here it becomes R's own interrupt (a condition of class
# "interrupt", then back to the top level).
library_call <- function(result) {
    if (is.null(result)) {
        signalCondition(structure(class = c("interrupt", "condition"),
                                  list(message = "interrupted", call = NULL)))
        invokeRestart("abort")
    }
    result
}

# Replicates -----------------------------------------------------------------

# R's vectors hold at most 2^52 values; a run past that is refused before any
# memory is asked for.
vector_limit <- 2^52

replicate_count <- function(n, values_each) {
    if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != round(n) || n < 1)
        stop("'n' must be one whole number of at least 1", call. = FALSE)
    if (values_each * n > vector_limit)
        stop(sprintf(paste("%.0f values of %.0f replicates exceed R's limit of 2^52 values in",
                           "one vector"), values_each * n, n), call. = FALSE)
    n
}

# Replicate i has seed + i - 1, as the tool's --paths; seeds that would wrap
# past 2^32 - 1 would repeat the first.
member_seeds <- function(seed, n) {
    if (seed + n - 1 > 4294967295)
        stop(sprintf("seeds %.0f to %.0f would wrap past 2^32 - 1; take a seed of at most %.0f",
                     seed, seed + n - 1, 4294967296 - n), call. = FALSE)
    seed + seq_len(n) - 1
}

# One result as it is; more as a list, or bound along a last dimension (a
# path's points by replicates, a field's x by y by replicates).
replicates <- function(results, as, seeds) {
    if (as == "list" || length(results) == 1L && as == "array")
        return(if (as == "list") results else results[[1L]])
    first <- results[[1L]]
    shape <- if (is.null(dim(first))) length(first) else dim(first)
    values <- array(unlist(results, use.names = FALSE), c(shape, length(results)))
    attr(values, "seed") <- seeds
    attr(values, "n_terms") <- attr(first, "n_terms")
    attr(values, "remainder_added") <- attr(first, "remainder_added")
    values
}

# Rasters --------------------------------------------------------------------

# A raster's cells are centred on the nodes, so each axis must be evenly
# spaced; it is laid out with x increasing to the east and y to the north.
raster_axes <- function(x, y, as) {
    package <- if (as == "SpatRaster") "terra" else "stars"
    if (!requireNamespace(package, quietly = TRUE))
        stop(sprintf("as = \"%s\" needs the %s package", as, package), call. = FALSE)
    spacing <- function(values, name) {
        if (length(values) < 2L)
            return(NA_real_)
        steps <- diff(sort(values))
        step <- (max(values) - min(values)) / (length(values) - 1)
        if (!(step > 0) || any(abs(steps - step) > 1e-9 * max(abs(values), step)))
            stop(sprintf("as = \"%s\" needs '%s' evenly spaced, without repeats", as, name),
                 call. = FALSE)
        step
    }
    dx <- spacing(x, "x")
    dy <- spacing(y, "y")
    if (is.na(dx) && is.na(dy))
        stop(sprintf("as = \"%s\" needs two or more points on an axis", as), call. = FALSE)
    if (is.na(dx)) dx <- dy
    if (is.na(dy)) dy <- dx
    list(x_order = order(x), y_order = order(y, decreasing = TRUE), dx = dx, dy = dy,
         xmin = min(x) - dx / 2, xmax = max(x) + dx / 2,
         ymin = min(y) - dy / 2, ymax = max(y) + dy / 2)
}

# Each field's values with x increasing fastest and rows from the north.
north_up <- function(field, raster) field[raster$x_order, raster$y_order, drop = FALSE]

as_spatraster <- function(fields, raster, seeds) {
    first <- north_up(fields[[1L]], raster)
    result <- terra::rast(nrows = ncol(first), ncols = nrow(first), nlyrs = length(fields),
                          xmin = raster$xmin, xmax = raster$xmax,
                          ymin = raster$ymin, ymax = raster$ymax, crs = "")
    terra::values(result) <- vapply(fields, function(f) as.vector(north_up(f, raster)),
                                    numeric(length(first)))
    names(result) <- sprintf("seed_%.0f", seeds)
    result
}

as_stars <- function(fields, raster, seeds) {
    values <- lapply(fields, north_up, raster = raster)
    first <- values[[1L]]
    cube <- if (length(values) == 1L) first else
        array(unlist(values, use.names = FALSE), c(dim(first), length(values)))
    made <- stars::st_as_stars(list(value = unclass(cube)))
    made <- stars::st_set_dimensions(made, 1, names = "x", offset = raster$xmin,
                                     delta = raster$dx)
    made <- stars::st_set_dimensions(made, 2, names = "y", offset = raster$ymax,
                                     delta = -raster$dy)
    if (length(values) > 1L)
        made <- stars::st_set_dimensions(made, 3, names = "seed", values = seeds)
    stars::st_set_dimensions(made, xy = c("x", "y"))
}
