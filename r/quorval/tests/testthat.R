library(testthat)
library(quorval)

test_check("quorval")
