# One of the peer benchmark's Quorval rows, called again and again, for perf:
#
#   PKG_CONFIG_PATH=<prefix>/lib/pkgconfig perf record --call-graph dwarf,65528 \
#       -o peer.data taskset -c 14 Rscript bench/peer/profile.R grid-ramp 4 512
#   perf report -i peer.data --children --sort symbol -g none
#
# Arguments: the row (line, line-ramp, grid or grid-ramp), the number of
# calls, and the size (points on the line, default 16384; nodes per side on
# the grid, default 512). h is 0.3, or rises from 0.2 to 0.8 (along x on the
# grid); the term counts are the defaults with the remainder, 4/delta and
# 1/delta^2, as in peer.R. Prints the median time of the head (core_*_fast)
# and of the remainder. A stack of 64 KiB for perf's unwinder keeps the
# callers of FFTW's codelets; the default 8 KiB loses about a third of them.

arguments <- commandArgs(trailingOnly = TRUE)
rows <- c("line", "line-ramp", "grid", "grid-ramp")
if (length(arguments) < 2 || !arguments[1] %in% rows)
    stop("usage: profile.R line|line-ramp|grid|grid-ramp CALLS [SIZE]", call. = FALSE)
row <- arguments[1]
calls <- as.integer(arguments[2])
on_line <- startsWith(row, "line")
n <- as.integer(if (length(arguments) >= 3) arguments[3] else if (on_line) 16384 else 512)
ramp <- endsWith(row, "ramp")

libdir <- system2("pkg-config", c("--variable=libdir", "quorval"), stdout = TRUE)
dyn.load(file.path(libdir, "libQuorval.so"))
now <- function() as.numeric(Sys.time())

x <- seq(0, 1, length.out = n)
delta <- 1 / (n - 1)
head <- numeric(calls)
remainder <- numeric(calls)
if (on_line) {
    terms <- as.integer(ceiling(4 / delta))
    h <- if (ramp) seq(0.2, 0.8, length.out = n) else rep(0.3, n)
    for (i in seq_len(calls)) {
        start <- now()
        out <- .C("core_1d_fast", h, x, terms, n, out = double(n), i)$out
        middle <- now()
        out <- .C("core_1d_remainder", h, x, terms, n, out = out, i)$out
        head[i] <- middle - start
        remainder[i] <- now() - middle
    }
} else {
    terms <- as.integer(ceiling(1 / delta^2))
    h <- if (ramp) rep(seq(0.2, 0.8, length.out = n), each = n) else rep(0.3, n * n)
    for (i in seq_len(calls)) {
        start <- now()
        out <- .C("core_2d_fast", h, x, x, terms, n, n, out = double(n * n), i)$out
        middle <- now()
        out <- .C("core_2d_remainder", h, x, x, terms, n, n, out = out, i)$out
        head[i] <- middle - start
        remainder[i] <- now() - middle
    }
}
cat(sprintf("%s, %s %d, N = %d: head %.2f ms, remainder %.2f ms (medians of %d calls)\n", row,
            if (on_line) "n =" else "side", n, terms, 1e3 * median(head), 1e3 * median(remainder),
            calls))
