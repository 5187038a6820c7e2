phi <- matrix(0.5, 3, 2)
init <- c(0.5, 0.5)
transitions <- rbind(c(0.9, 0.1), c(0.2, 0.8))

test_that("bad arguments are refused with a message naming them", {
  cases <- list(
    list(quote(hmm_forward(init, init, transitions)), "`phi` must be a n x K matrix, got a vector of length 2"),
    list(quote(hmm_forward(phi[0, , drop = FALSE], init, transitions)), "`phi` must have at least one row \\(n >= 1\\), got an array of dim \\(0, 2\\)"),
    list(quote(hmm_forward(phi, c(1, 0, 0), transitions)), "`init` must be a vector of length K = 2, got a vector of length 3"),
    list(quote(hmm_forward(phi, transitions, transitions)), "`init` must be a vector of length K = 2, got an array of dim \\(2, 2\\)"),
    list(quote(hmm_forward(phi, init, diag(3))), "`transitions` must be a K x K matrix \\(2 x 2\\), got an array of dim \\(3, 3\\)"),
    list(quote(hmm_forward(phi, init, c(0.9, 0.1, 0.2, 0.8))), "`transitions` must be a K x K matrix, got a vector of length 4"),
    list(quote(hmm_forward(phi, init, transitions, matrix(0, 7, 3))), "`param_b` must be a P x K matrix \\(any x 2\\), got an array of dim \\(7, 3\\)"),
    list(quote(hmm_forward(phi, init, transitions, matrix(0, 3, 2))), "`param_b` must have at least max\\(4, K \\+ 1\\) = 4 rows, got an array of dim \\(3, 2\\)"),
    list(quote(hmm_forward(matrix(1, 2, 5), rep(0.2, 5), diag(5), matrix(0, 5, 5))), "= 6 rows"),
    list(quote(hmm_forward(matrix("a", 3, 2), init, transitions)), "`phi` must be numeric, got matrix"),
    list(quote(hmm_forward(phi, list(0.5, 0.5), transitions)), "`init` must be numeric, got list"),
    list(quote(hmm_forward(phi, init, transitions + 0i)), "`transitions` must be numeric, got matrix"),
    list(quote(hmm_forward(phi, factor(c("a", "b")), transitions)), "`init` must be numeric, got factor"),
    list(quote(hmm_backward(c(0.5, 0.5), transitions)), "`filtered` must be a n x K matrix"),
    list(quote(hmm_backward(phi[0, , drop = FALSE], transitions)), "`filtered` must have at least one row"),
    list(quote(hmm_backward(phi, diag(3))), "`transitions` must be a K x K matrix \\(2 x 2\\)")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("integer and logical inputs become doubles", {
  expect_bits(hmm_forward(matrix(c(2L, 5L, 4L, 1L), 2, 2), c(1L, 0L), diag(2) == 1)$filtered,
              rbind(c(1, 0), c(1, 0)))
})
