# A 2-state Gaussian model of the annual flow of the Nile at Aswan, 1871-1970:
# a high and a low regime, each persistent (the flow dropped around 1898).
flow <- as.numeric(datasets::Nile)
phi <- cbind(dnorm(flow, 1100, 150), dnorm(flow, 850, 120))
transitions <- rbind(c(0.97, 0.03), c(0.05, 0.95))
init <- c(0.6, 0.4)

test_that("filter, likelihood and smoother agree with the pure-R recursions", {
  f <- hmm_forward(phi, init, transitions)
  b <- hmm_backward(f$filtered, transitions)
  ref_f <- reference_forward(phi, init, transitions)
  ref_b <- reference_backward(ref_f$filtered, transitions)
  expect_bits(f$filtered, ref_f$filtered)
  expect_bits(f$inv_scale, ref_f$inv_scale)
  expect_bits(f$log_likelihood, -running_sum(log(ref_f$inv_scale)))
  expect_bits(b$smoothed, ref_b$smoothed)
  expect_bits(b$predicted, ref_b$predicted)
  # The likelihood the textbook way: the sum of the logs of the normalisers.
  alpha <- init * phi[1, ]
  log_likelihood <- 0
  for (t in seq_along(flow)) {
    if (t > 1) alpha <- as.vector(alpha %*% transitions) * phi[t, ]
    log_likelihood <- log_likelihood + log(sum(alpha))
    alpha <- alpha / sum(alpha)
  }
  expect_equal(f$log_likelihood, log_likelihood, tolerance = 1e-12)
  expect_equal(rowSums(b$smoothed), rep(1, length(flow)), tolerance = 1e-14)
  # The regimes are told apart: high before 1898, low after.
  expect_true(all(b$smoothed[1:25, 1] > 0.5) && all(b$smoothed[30:100, 2] > 0.5))
})

test_that("structural zeros give finite smoothed probabilities", {
  left_to_right <- rbind(c(0.8, 0.2, 0), c(0, 0.9, 0.1), c(0, 0, 1))
  three <- cbind(phi, dnorm(flow, 1000, 200))
  f <- hmm_forward(three, c(1, 0, 0), left_to_right)
  b <- hmm_backward(f$filtered, left_to_right)
  expect_true(all(is.finite(b$smoothed)))
  expect_equal(b$smoothed[1, ], c(1, 0, 0))
  expect_bits(b$smoothed, reference_backward(reference_forward(three, c(1, 0, 0),
                                                               left_to_right)$filtered,
                                             left_to_right)$smoothed)
})

test_that("the log-likelihood adds the logs in ascending order from +0.0 in double", {
  set.seed(11)
  long <- matrix(rgamma(3 * 20000, 2), ncol = 3)
  moves <- matrix(c(0.8, 0.1, 0.1, 0.2, 0.7, 0.1, 0.1, 0.3, 0.6), 3, byrow = TRUE)
  f <- hmm_forward(long, rep(1 / 3, 3), moves)
  expect_bits(f$log_likelihood, -running_sum(log(f$inv_scale)))
  expect_bits(f$log_likelihood_b, -running_sum(log(f$inv_scale_b)))
  # Every normaliser 1: each log is +0.0, so is the sum, and the result is -0.0.
  ones <- hmm_forward(matrix(1, 4, 2), c(0.5, 0.5), matrix(0.5, 2, 2))
  expect_bits(ones$log_likelihood, -0)
  expect_identical(sprintf("%a", ones$log_likelihood), "-0x0p+0")
})

test_that("large results, in memory kept for reuse, hold the same bits and are collected", {
  set.seed(5)
  n <- 700000  # n x 2 doubles: above the 4 MB from which results are mapped
  long <- matrix(runif(2 * n), n, 2)
  short <- hmm_forward(long[1:1000, ], init, transitions)
  for (round in 1:4) {
    f <- hmm_forward(long, init, transitions)
    # The filter is causal: the first rows are those of the first steps alone.
    expect_bits(f$filtered[1:1000, ], short$filtered)
    expect_bits(f$inv_scale[1:1000], short$inv_scale)
    if (round == 1) {  # the two sums of 700,000 logs run side by side
      expect_bits(f$log_likelihood, -running_sum(log(f$inv_scale)))
      expect_bits(f$log_likelihood_b, -running_sum(log(f$inv_scale_b)))
    }
    b <- hmm_backward(f$filtered, transitions)
    expect_bits(b$smoothed[n, ], f$filtered[n, ])
    expect_bits(b$predicted[2, ], predicted_mass(f$filtered[1, ], transitions))
    rm(f, b)
    gc()
  }
  # Memory freed by one result and taken by the next is never shared by two
  # live results.
  kept <- hmm_forward(long, init, transitions)
  ends <- kept$filtered[c(1, n), ]
  other <- hmm_forward(long[n:1, ], init, transitions)
  rm(other)
  gc()
  again <- hmm_forward(long[n:1, ], init, transitions)
  expect_bits(kept$filtered[c(1, n), ], ends)
  expect_bits(again$filtered[1:1000, ], hmm_forward(long[n:(n - 999), ], init, transitions)$filtered)
})

test_that("log_phi: log-densities far below exp's range, rescaled per step", {
  log_phi <- cbind(dnorm(flow, 1100, 150, log = TRUE), dnorm(flow, 850, 120, log = TRUE))
  deep <- log_phi - 2000  # every weight underflows to 0: the plain path has nothing left
  top <- pmax(deep[, 1], deep[, 2])
  f <- hmm_forward(log_phi = deep, init = init, transitions = transitions)
  # The same doubles as the plain entry on the rescaled weights, formed in R.
  plain <- hmm_forward(exp(deep - top), init, transitions)
  expect_bits(f$filtered, plain$filtered)
  expect_bits(f$inv_scale, plain$inv_scale)
  expect_bits(f$log_likelihood, running_sum(top - log(plain$inv_scale)))
  expect_bits(f$log_likelihood_b, running_sum(top - log(plain$inv_scale_b)))
  expect_equal(f$log_likelihood, hmm_forward(phi, init, transitions)$log_likelihood - 2000 * 100,
               tolerance = 1e-13)
  expect_true(all(is.nan(hmm_forward(exp(deep), init, transitions)$filtered)))
  # -Inf is a weight of 0.
  blocked <- log_phi
  blocked[5, 2] <- -Inf
  expect_identical(hmm_forward(log_phi = blocked, init = init, transitions = transitions)$filtered[5, 2], 0)
})

test_that("log_phi's refusals name the element", {
  cases <- list(
    list(quote(hmm_forward(log_phi = matrix(c(0, NaN), 1), init = init, transitions = transitions)), "`log_phi\\[1, 2\\]` is NaN"),
    list(quote(hmm_forward(log_phi = matrix(c(0, 0, NA, 0), 2), init = init, transitions = transitions)), "`log_phi\\[1, 2\\]` is NA"),
    list(quote(hmm_forward(log_phi = matrix(c(0, Inf, 0, 0), 2), init = init, transitions = transitions)), "`log_phi\\[2, 1\\]` is Inf"),
    list(quote(hmm_forward(log_phi = matrix(c(0, -Inf, 0, -Inf), 2), init = init, transitions = transitions)), "`log_phi` row 2 is -Inf under every state"),
    list(quote(hmm_forward(phi, init, transitions, log_phi = phi)), "give the emission weights as `phi` or as `log_phi`, exactly one of them"),
    list(quote(hmm_forward(init = init, transitions = transitions)), "exactly one of them"),
    list(quote(hmm_forward(log_phi = init, init = init, transitions = transitions)), "`log_phi` must be a n x K matrix")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})
