# Starts Rscript on `script` in the background, its output to `output`, and
# returns its process id.
callr_free_background <- function(script, output) {
    pid_file <- tempfile()
    rscript <- file.path(R.home("bin"), "Rscript")
    system(sprintf("%s --vanilla %s > %s 2>&1 & echo $! > %s", shQuote(rscript), shQuote(script),
                   shQuote(output), shQuote(pid_file)))
    as.integer(readLines(pid_file))
}
