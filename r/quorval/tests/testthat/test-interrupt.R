# R's interrupt stops a long call at once (the library's work runs on to its
# end in the background, its result dropped), and the next call has its bits.
test_that("an interrupt stops a long call", {
    skip_on_os("windows")
    script <- tempfile(fileext = ".R")
    writeLines(c(
        sprintf("library(quorval, lib.loc = %s)", deparse(dirname(find.package("quorval")))),
        "t <- seq(0, 1, length.out = 2e5)",
        "before <- qv_path(0.5, t[1:1000], 300, 5)",
        "cat('started\\n')",
        "got <- tryCatch({qv_path(0.5, t, 1e7, 5, exact = TRUE); 'finished'},",
        "                interrupt = function(condition) 'interrupted')",
        "cat(got, '\\n')",
        "cat(if (identical(qv_path(0.5, t[1:1000], 300, 5), before)) 'same bits' else 'other',",
        "    '\\n')"), script)
    output <- tempfile()
    child <- callr_free_background(script, output)
    on.exit(tools::pskill(child, tools::SIGKILL), add = TRUE)
    waited <- 0
    while (!any(grepl("started", readLines(output, warn = FALSE))) && waited < 60) {
        Sys.sleep(0.1)
        waited <- waited + 0.1
    }
    Sys.sleep(1)
    tools::pskill(child, tools::SIGINT)
    waited <- 0
    while (sum(nzchar(readLines(output, warn = FALSE))) < 3 && waited < 60) {
        Sys.sleep(0.1)
        waited <- waited + 0.1
    }
    lines <- trimws(readLines(output, warn = FALSE))
    lines <- lines[nzchar(lines)]  # R ends an interrupted line
    expect_identical(lines, c("started", "interrupted", "same bits"))
})
