# The input policy shared with the Python package and the tool: the cases of
# input_policy.csv (a copy of the repository's tests/hosts/input_policy.csv),
# each a base call with one argument changed.
cases <- read.csv(test_path("input_policy.csv"), comment.char = "#", stringsAsFactors = FALSE,
                  colClasses = "character")

base_inputs <- function(case) {
    if (case$call == "path") {
        j <- 0:1099
        t <- if (case$points == "uneven") (j + 0.3 * sin(j + 1)) / 1100 else (0:15) / 15
        inputs <- list(t = t, h = rep(0.5, length(t)))
    } else {
        x <- (0:7) / 7
        if (case$points == "uneven")
            x[4] <- x[4] + 0.3 / 7
        inputs <- list(x = x, y = (0:7) / 7, h = matrix(0.5, 8, 8))
    }
    value <- as.numeric(case$value)
    if (case$at == "all") {
        inputs[[case$argument]][] <- value
    } else {
        at <- as.integer(case$at)
        if (case$argument == "h" && case$call == "field")   # y fastest, counted from 0
            inputs$h[at %/% 8 + 1, at %% 8 + 1] <- value
        else
            inputs[[case$argument]][at + 1] <- value
    }
    inputs
}

run_case <- function(case, inputs) {
    remainder <- case$remainder == "TRUE"
    if (case$call == "path")
        qv_path(inputs$h, inputs$t, seed = 7, remainder = remainder)
    else
        qv_field(inputs$h, inputs$x, inputs$y, seed = 7, remainder = remainder)
}

test_that("the bindings follow the shared input policy", {
    expect_gt(nrow(cases), 10)
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        inputs <- base_inputs(case)
        if (case$outcome %in% c("ok", "warning")) {
            result <- NULL
            if (case$outcome == "warning")
                expect_warning(result <- run_case(case, inputs), case$reason, ignore.case = TRUE,
                               info = case$case)
            else
                result <- run_case(case, inputs)
            expect_true(all(is.finite(result)), info = case$case)
            expect_identical(attr(result, "remainder_added"), case$remainder == "TRUE",
                             info = case$case)
        } else {
            expect_error(run_case(case, inputs), case$reason, ignore.case = TRUE,
                         info = case$case)
        }
    }
})
