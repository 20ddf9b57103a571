# Starts Rscript on `script` in the background, its output to `output`, and
# returns its process id.
callr_free_background <- function(script, output) {
    pid_file <- tempfile()
    # The background shell opens `output` only when it gets to run, which may
    # be after the caller's first read: the file is there from the start.
    file.create(output)
    rscript <- file.path(R.home("bin"), "Rscript")
    system(sprintf("%s --vanilla %s > %s 2>&1 & echo $! > %s", shQuote(rscript), shQuote(script),
                   shQuote(output), shQuote(pid_file)))
    as.integer(readLines(pid_file))
}
