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

test_that("the chain's values are checked, with the argument named", {
  transposed <- rbind(c(0.9, 0.4), c(0.1, 0.6))
  cases <- list(
    list(quote(hmm_forward(phi, c(-0.5, 1.5), transitions)), "`init` must be finite and >= 0, but `init\\[1\\]` is -0.5"),
    list(quote(hmm_forward(phi, c(NaN, 1), transitions)), "`init` must be finite and >= 0, but `init\\[1\\]` is NaN"),
    list(quote(hmm_forward(phi, c(Inf, 1), transitions)), "`init\\[1\\]` is Inf"),
    list(quote(hmm_forward(phi, c(NA, 1), transitions)), "`init\\[1\\]` is NA"),
    list(quote(hmm_forward(phi, c(0.5, 0.6), transitions)), "`init` must sum to 1 within 1e-9, but sums to 1.1"),
    list(quote(hmm_forward(phi, init, rbind(c(1.1, -0.1), c(0.2, 0.8)))), "`transitions` must be finite and >= 0, but `transitions\\[1, 2\\]` is -0.1"),
    list(quote(hmm_forward(phi, init, rbind(c(0.9, 0.1), c(Inf, 0.8)))), "`transitions\\[2, 1\\]` is Inf"),
    list(quote(hmm_forward(phi, init, rbind(c(0.9, 0.1), c(0.3, 0.8)))), "row 2 sums to 1.1000000000000001$"),
    list(quote(hmm_forward(phi, init, transposed)), "every row of `transitions` must sum to 1 within 1e-9, but row 1 sums to 1.3[0-9]*; its columns sum to 1: transitions\\[i, j\\] is the move from state i to state j, so pass t\\(transitions\\)"),
    list(quote(hmm_forward(phi, init, rbind(c(0.9, 0.1 + 2e-9), c(0.2, 0.8)))), "row 1 sums to"),
    list(quote(hmm_forward(matrix(0, 3, 0), numeric(0), matrix(0, 0, 0))), "`phi` must have at least one column \\(K >= 1\\), got an array of dim \\(3, 0\\)"),
    list(quote(hmm_forward(phi, init, transitions, check = NA)), "`check` must be TRUE or FALSE"),
    list(quote(hmm_backward(phi, transposed)), "its columns sum to 1"),
    list(quote(hmm_backward(phi, rbind(c(0.9, 0.1), c(-1, 2)))), "`transitions\\[2, 1\\]` is -1"),
    list(quote(hmm_backward(matrix(0, 2, 0), matrix(0, 0, 0))), "`filtered` must have at least one column \\(K >= 1\\)")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # Within 1e-9 passes; check = FALSE lets any values through to the library.
  expect_silent(hmm_forward(phi, init, rbind(c(0.9, 0.1 + 5e-10), c(0.2, 0.8))))
  expect_true(all(is.finite(hmm_forward(phi, init, transposed, check = FALSE)$filtered)))
})

test_that("hmm_fit refuses bad data and options with the argument named", {
  flow <- as.numeric(datasets::Nile)
  cases <- list(
    list(quote(hmm_fit(flow, 0)), "`K` must be a whole number from 1 to 65535"),
    list(quote(hmm_fit(flow, 2.5)), "`K` must be a whole number"),
    list(quote(hmm_fit(flow, 2, "normal")), "'arg' should be one of"),
    list(quote(hmm_fit(flow, 2, starts = 0)), "`starts` must be a whole number from 1 to 1000000$"),
    list(quote(hmm_fit(flow, 2, seed = -1)), "`seed` must be a whole number from 0 to 2\\^53$"),
    list(quote(hmm_fit(flow, 2, tol = -1)), "`tol` must be a finite number >= 0"),
    list(quote(hmm_fit(flow, 2, max_iter = -1)), "`max_iter` must be a whole number from 0"),
    list(quote(hmm_fit(flow, 2, threads = -1)), "`threads` must be a whole number from 0"),
    list(quote(hmm_fit(flow, 2, var_floor = 0)), "`var_floor` must be NULL \\(the default floor\\) or a finite number > 0"),
    list(quote(hmm_fit(flow, 2, ntimes = c(50, 40))), "`ntimes` must sum to the number of observations in `y` \\(100\\), but sums to 90"),
    list(quote(hmm_fit(flow, 2, ntimes = c(50, 0, 50))), "`ntimes` must be a vector of whole numbers >= 1"),
    list(quote(hmm_fit(c(flow[1:4], Inf), 2)), "`y` row 5: infinite value"),
    list(quote(hmm_fit(c(1, 2, -1), 2, "poisson")), "`y` row 3: "),
    list(quote(hmm_fit(c(1, 2.5), 2, "poisson")), "`y` row 2: "),
    list(quote(hmm_fit(rep(NA_real_, 5), 2)), "every observation is missing"),
    list(quote(hmm_fit(numeric(0), 2)), "`y` must have at least one observation"),
    list(quote(hmm_fit(letters, 2)), "`y` must be numeric for the gaussian family, got character"),
    list(quote(hmm_fit(datasets::faithful, 2)), "`y` has 2 columns, but the gaussian family takes one \\(use \"mvgaussian\"\\)"),
    list(quote(hmm_fit(data.frame(a = 1:3, b = letters[1:3]), 2, "mvgaussian")), "`y` must have numeric columns, but column `b` is character"),
    list(quote(hmm_fit(datasets::faithful, 2, "categorical")), "`y` must have one column for the categorical family, got 2"),
    list(quote(hmm_fit(list(1, 2), 2)), "`y` must be a vector, matrix or data.frame, got list")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  fit <- hmm_fit(c("a", "b", "a", "b"), 2, "categorical", starts = 1)
  expect_error(predict(fit, newdata = c("a", "z")), "`y` row 2 holds the symbol \"z\", which the model does not know \\(a, b\\)")
  expect_error(simulate(fit, seed = 1.5), "`seed` must be a whole number")
  expect_error(predict(hmm_fit(datasets::faithful, 2, "mvgaussian", starts = 1), newdata = 1:3),
               "`newdata` has 1 columns, the model 2")
  expect_warning(hmm_fit(flow, 2, max_iter = 1, starts = 1), "EM stopped after max_iter = 1")
})

test_that("results keep row names, state names and time series attributes", {
  weights <- stats::ts(cbind(high = c(0.2, 0.5, 0.3), low = c(0.4, 0.1, 0.3)), start = 1990)
  f <- hmm_forward(weights, init, transitions)
  expect_identical(stats::tsp(f$filtered), c(1990, 1992, 1))
  expect_identical(colnames(f$filtered), c("high", "low"))
  expect_identical(stats::tsp(f$inv_scale), c(1990, 1992, 1))
  expect_identical(names(f$init_b), c("high", "low"))
  expect_identical(dimnames(f$transitions_b), list(c("high", "low"), c("high", "low")))
  b <- hmm_backward(f$filtered, transitions)
  expect_identical(stats::tsp(b$smoothed), c(1990, 1992, 1))
  expect_identical(colnames(b$predicted), c("high", "low"))
  named <- phi
  rownames(named) <- c("a", "b", "c")
  g <- hmm_forward(named, c(up = 0.5, down = 0.5), transitions)
  expect_identical(dimnames(g$filtered), list(c("a", "b", "c"), c("up", "down")))
  expect_identical(names(g$inv_scale), c("a", "b", "c"))
  # Plain input gives plain results, and the caller's objects stay as they were.
  plain <- hmm_forward(phi, init, transitions)
  expect_null(attributes(plain$inv_scale))
  expect_identical(attributes(plain$filtered), list(dim = c(3L, 2L)))
  expect_identical(init, c(0.5, 0.5))
  expect_identical(transitions, rbind(c(0.9, 0.1), c(0.2, 0.8)))
  one <- hmm_backward(matrix(c(0.3, 0.7), 1, 2), transitions)
  expect_identical(one$predicted, matrix(0, 1, 2))
})
