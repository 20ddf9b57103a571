# The quorval tool of the installed library, against whose files the tests
# check qv_path and qv_field bit for bit: QUORVAL_TOOL, or bin/quorval under
# the prefix that pkg-config names. Tests that need it are skipped without it.
quorval_tool <- function() {
    tool <- Sys.getenv("QUORVAL_TOOL")
    if (!nzchar(tool)) {
        prefix <- tryCatch(suppressWarnings(system2("pkg-config", c("--variable=prefix", "quorval"),
                                                    stdout = TRUE, stderr = FALSE)),
                           error = function(e) character(0))
        if (length(prefix) == 1L && nzchar(prefix))
            tool <- file.path(prefix, "bin", "quorval")
    }
    if (!nzchar(tool) || !file.exists(tool))
        skip("the quorval tool was not found: set QUORVAL_TOOL")
    tool
}

# One array of a NumPy file: its doubles, in the file's (C) order.
read_npy_doubles <- function(path) {
    connection <- file(path, "rb")
    on.exit(close(connection))
    readBin(connection, "raw", 8L)                      # magic string and version 1.0
    length <- readBin(connection, "integer", 1L, size = 2L, signed = FALSE, endian = "little")
    header <- rawToChar(readBin(connection, "raw", length))
    stopifnot(grepl("'<f8'", header, fixed = TRUE))
    readBin(connection, "double", 1e8, size = 8L, endian = "little")
}

# Runs the tool with a NumPy archive (.npz: x, y or t, h and value by name)
# and returns its records (one row a point or node: t, h, value on the line;
# x, y, h, value on the grid, y fastest) as a matrix of the very doubles the
# tool wrote, and the term count it announced.
run_tool <- function(arguments, fields) {
    output <- tempfile(fileext = ".npz")
    unpacked <- tempfile("npz")
    on.exit(unlink(c(output, unpacked), recursive = TRUE))
    messages <- system2(quorval_tool(), c(arguments, "--output", output),
                        stdout = TRUE, stderr = TRUE)
    status <- attr(messages, "status")
    if (!is.null(status))
        stop("the tool failed: ", paste(messages, collapse = "\n"))
    utils::unzip(output, exdir = unpacked)
    array <- function(name) read_npy_doubles(file.path(unpacked, paste0(name, ".npy")))
    h <- array("h")
    records <- if (fields == 3L) {
        cbind(array("t"), h, array("value"))
    } else {
        x <- array("x")
        y <- array("y")
        cbind(rep(x, each = length(y)), rep(y, times = length(x)), h, array("value"))
    }
    dimnames(records) <- NULL
    terms <- as.integer(sub(".* ([0-9]+) terms.*", "\\1", grep(" terms", messages, value = TRUE)[1]))
    list(records = records, n_terms = terms, messages = messages)
}
