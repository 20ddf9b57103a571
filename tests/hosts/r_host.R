# An R host: calls the seeded kernels through .C, which passes every
# argument by address (copies of the R vectors, returned in a list), and
# checks them against the reference file.
#
#   Rscript r_host.R LIBRARY REFERENCE
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript r_host.R LIBRARY REFERENCE")
library_path <- args[1]
reference <- scan(args[2], what = "", comment.char = "#", quiet = TRUE)

# A cursor over the file's words.
position <- 0L
take <- function(count = 1L) {
    words <- reference[position + seq_len(count)]
    position <<- position + count
    words
}
numbers <- function(count, columns) {
    matrix(as.numeric(take(count * columns)), ncol = columns, byrow = TRUE)
}

dyn.load(library_path)
stopifnot(is.loaded("core_1d_seeded"), is.loaded("core_2d_seeded"))
cat("R host (.C):", R.version.string, "\n")

report <- function(kernel, value, expected) {
    same <- identical(as.vector(value), as.vector(expected))
    cat(sprintf("%s: %d values, max |diff| %.3g: %s\n", kernel, length(value),
                max(abs(value - expected)), if (same) "ok" else "FAIL"))
    same
}

stopifnot(take() == "line")
line <- as.integer(take(3))  # n_terms, n_points, seed
rows <- numbers(line[2], 5)  # h, t, out0, value, bound
result <- .C("core_1d_seeded",
             h = rows[, 1], t = rows[, 2], n_terms = line[1], n_points = line[2],
             out = rows[, 3], seed = line[3])$out
line_ok <- report("line", result, rows[, 4])

stopifnot(take() == "grid")
grid <- as.integer(take(4))  # n_terms, n_x, n_y, seed
x <- as.numeric(take(grid[2]))
y <- as.numeric(take(grid[3]))
rows <- numbers(grid[2] * grid[3], 4)  # h, out0, value, bound; y fastest
result <- .C("core_2d_seeded",
             h = rows[, 1], x = x, y = y, n_terms = grid[1], n_x = grid[2], n_y = grid[3],
             out = rows[, 2], seed = grid[4])$out
# As an R matrix, matrix(out, nrow = n_y) puts node (x[k], y[l]) at [l, k].
grid_ok <- report("grid", result, rows[, 3])

if (!(line_ok && grid_ok)) quit(status = 1)
