# The host's column-major arrays of the forward example: steps 1..3 of state
# 1, then of state 2; transitions 1 -> 2 = 0.1 and 2 -> 1 = 0.2.
phi <- matrix(doubles("0.2, 0.5, 0.3, 0.4, 0.1, 0.3"), 3, 2)
init <- doubles("0.5, 0.5")
transitions <- matrix(doubles("0.9, 0.2, 0.1, 0.8"), 2, 2)
param_b <- matrix(0, 7, 2)
param_b[4, ] <- c(1, 4)
filtered <- matrix(doubles(paste("0.3333333333333333, 0.7926829268292683, 0.7548780487804878,",
                                 "0.6666666666666666, 0.20731707317073172, 0.2451219512195122")),
                   3, 2)

test_that("the forward example comes back bit for bit", {
  f <- hmm_forward(phi, init, transitions, param_b)
  expect_bits(f$filtered, filtered)
  expect_bits(f$inv_scale, doubles("3.333333333333333, 3.658536585365854, 3.333333333333333"))
  expect_bits(f$inv_scale_b, doubles("2.5, 1.8181818181818181, 2.2222222222222223"))
  expect_bits(f$init_b, c(1, 1))
  expect_bits(f$transitions_b, matrix(1, 2, 2))
  expect_identical(f$log_likelihood, -sum(log(f$inv_scale)))
  expect_identical(f$log_likelihood_b, -sum(log(f$inv_scale_b)))
})

test_that("the backward examples come back bit for bit", {
  b <- hmm_backward(filtered, transitions)
  expect_bits(b$smoothed, matrix(doubles(paste(
    "0.5609756097560975, 0.7926829268292682, 0.7548780487804878,",
    "0.4390243902439024, 0.20731707317073167, 0.2451219512195122")), 3, 2))
  expect_bits(b$predicted, matrix(doubles(paste(
    "0, 0.43333333333333335, 0.7548780487804879, 0, 0.5666666666666667, 0.24512195121951225")),
    3, 2))
  two <- hmm_backward(rbind(c(0.5, 0.5), c(0.25, 0.75)), rbind(c(0.75, 0.25), c(0.5, 0.5)))
  expect_bits(two$smoothed, rbind(c(0.4, 0.6), c(0.25, 0.75)))
  expect_bits(two$predicted, rbind(c(0, 0), c(0.625, 0.375)))
  one <- hmm_backward(matrix(c(0.125, 0.875), 1, 2), matrix(0.5, 2, 2))
  expect_bits(one$smoothed, matrix(c(0.125, 0.875), 1, 2))
  expect_bits(one$predicted, matrix(0, 1, 2))
})

test_that("the caller's objects are never changed", {
  passed <- list(phi = phi, init = init, transitions = transitions, param_b = param_b)
  first <- hmm_forward(passed$phi, passed$init, passed$transitions, passed$param_b)
  hmm_backward(first$filtered, passed$transitions)
  expect_bits(passed, list(phi = phi, init = init, transitions = transitions,
                           param_b = param_b))
  second <- hmm_forward(passed$phi, passed$init, passed$transitions, passed$param_b)
  expect_bits(second, first)
})

test_that("param_b reaches the library row after row", {
  neutral <- hmm_neutral_param_b(init, transitions)
  expect_equal(dim(neutral), c(7L, 2L))
  quadrupled <- neutral
  quadrupled[4, ] <- 4 * quadrupled[4, ]  # D: halves every root factor exactly
  expect_bits(hmm_forward(phi, init, transitions, quadrupled)$inv_scale_b,
              2 * hmm_forward(phi, init, transitions, neutral)$inv_scale_b)
  skewed <- neutral
  skewed[2, ] <- log(c(0.5, 0.5))  # transitions out of state 1 only
  expect_bits(hmm_forward(phi, init, transitions, skewed)$transitions_b,
              rbind(c(0.5, 0.5), exp(log(transitions[2, ]))))
})

test_that("NA, NaN and infinities pass through", {
  zero_step <- phi
  zero_step[2, ] <- 0
  f <- hmm_forward(zero_step, init, transitions, param_b)
  expect_equal(f$inv_scale[2], Inf)
  expect_true(all(is.nan(f$filtered[2:3, ])))
  expect_true(is.nan(f$log_likelihood))
  missing <- phi
  missing[1, 1] <- NA
  expect_true(all(is.na(hmm_forward(missing, init, transitions)$filtered)))
})
