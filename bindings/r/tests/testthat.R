library(testthat)
library(sarvetku)

test_check("sarvetku")
