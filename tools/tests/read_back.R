# The tool's NetCDF files read back with ncdf4, against the bits of the same
# runs' NumPy files (read with readBin, so no decimal conversion stands in
# between). Usage: Rscript read_back.R DIR, DIR as for read_back.py.
library(ncdf4)

args <- commandArgs(trailingOnly = TRUE)
directory <- args[1]

check <- function(condition, what) {
    if (!isTRUE(condition)) {
        message("read_back.R: ", what)
        quit(status = 1)
    }
}

# Bit for bit (num.eq = FALSE tells -0 from 0), and for matrices the shape.
same_bits <- function(a, b) {
    matrices <- length(dim(a)) == 2 || length(dim(b)) == 2
    identical(as.vector(a), as.vector(b), num.eq = FALSE) &&
        (!matrices || identical(dim(a), dim(b)))
}

# The doubles of a .npy file: version 1.0, a 16-bit little-endian header
# length at byte 8, the values after the header in C order.
npy_doubles <- function(path) {
    connection <- file(path, "rb")
    on.exit(close(connection))
    lead <- readBin(connection, "raw", 10)
    check(identical(lead[2:6], charToRaw("NUMPY")) && lead[7] == as.raw(1), paste(path, "magic"))
    header_length <- as.integer(lead[9]) + 256L * as.integer(lead[10])
    readBin(connection, "raw", header_length)
    readBin(connection, "double", n = file.size(path) / 8, size = 8, endian = "little")
}

check_attributes <- function(nc, kernel, seed, terms) {
    check(ncatt_get(nc, 0, "kernel")$value == kernel, "kernel attribute")
    check(ncatt_get(nc, 0, "seed")$value == seed, "seed attribute")
    check(ncatt_get(nc, 0, "n_terms")$value == terms, "n_terms attribute")
    # Every run here takes the default: the remainder is added.
    check(ncatt_get(nc, 0, "remainder_added")$value == "yes", "remainder_added attribute")
}

check_field <- function(name, kernel, seed, terms) {
    nc <- nc_open(file.path(directory, paste0(name, ".nc")))
    on.exit(nc_close(nc))
    x <- ncvar_get(nc, "x")
    y <- ncvar_get(nc, "y")
    value <- ncvar_get(nc, "value")
    check(identical(dim(value), c(length(x), length(y))), paste(name, "dims"))
    # The (n_x, n_y) array in C order, y fastest: as an n_y × n_x matrix.
    values <- matrix(npy_doubles(file.path(directory, paste0(name, ".npy"))), nrow = length(y))
    # value[k, l] is the node at (x[k], y[l]).
    check(same_bits(value, t(values)), paste(name, "value"))
    check_attributes(nc, kernel, seed, terms)
}

check_paths <- function(name, kernel, seed, terms, paths) {
    nc <- nc_open(file.path(directory, paste0(name, ".nc")))
    on.exit(nc_close(nc))
    t <- ncvar_get(nc, "t")
    # The (M, n) array in C order, t fastest: as an n × M matrix.
    values <- matrix(npy_doubles(file.path(directory, paste0(name, ".npy"))), nrow = length(t))
    value <- ncvar_get(nc, "value")
    if (paths == 1) {
        check(same_bits(value, values[, 1]), paste(name, "value"))
    } else {
        # value[j, p] is path p at t[j].
        check(same_bits(value, values), paste(name, "values"))
        check(identical(as.numeric(ncvar_get(nc, "seed")), (seed + 0:(paths - 1)) %% 2^32),
              paste(name, "seeds"))
    }
    check_attributes(nc, kernel, seed, terms)
}

check_field("field", "core_2d_seeded_draws", 11, 3000)
check_field("fast_field", "core_2d_fast_draws", 12, 5000)
check_paths("path", "core_1d_fast_draws", 13, 4000, 1)
check_paths("paths", "core_1d_fast_draws", 4294967295, 4000, 3)
cat("read_back.R: ncdf4 reads the same bits as the NumPy files\n")
