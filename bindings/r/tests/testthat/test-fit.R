# hmm_fit against our own pure-R Baum-Welch (helper-fit-reference.R): the
# fit reaches at least the reference's log-likelihood, its reported
# log-likelihood is what the pure-R forward pass gives for its parameters,
# and predict() is the pure-R smoother and Viterbi path of the fitted model.

faithful_matrix <- as.matrix(datasets::faithful)
cases <- list(
  list(name = "Nile", family = "gaussian", x = as.numeric(datasets::Nile)),
  list(name = "discoveries", family = "poisson", x = as.numeric(datasets::discoveries)),
  list(name = "faithful", family = "mvgaussian", x = faithful_matrix))

for (case in cases) {
  test_that(sprintf("the %s fit reaches the pure-R reference's log-likelihood", case$name), {
    for (K in 2:3) {
      # The reference's stopping rule: on faithful's three states EM creeps
      # (about 1700 iterations to a rise below 1e-8, 2e-6 short of the top).
      fit <- hmm_fit(case$x, K, case$family, tol = 1e-10, max_iter = 20000)
      reference <- reference_fit(case$family, case$x, K)
      at_reference <- reference_log_likelihood(case$family, case$x, reference$parameters)
      expect_gte(fit$log_likelihood, at_reference - 1e-6)
      own <- reference_log_likelihood(case$family, case$x, reference_parameters(fit))
      expect_equal(fit$log_likelihood, own, tolerance = 1e-10)
      expect_equal(as.numeric(logLik(fit)), fit$log_likelihood)
      expect_equal(AIC(fit), -2 * own + 2 * attr(logLik(fit), "df"), tolerance = 1e-10)
      expect_equal(BIC(fit), -2 * own + log(NROW(case$x)) * attr(logLik(fit), "df"),
                   tolerance = 1e-10)
    }
  })
}

test_that("predict gives the pure-R smoother and Viterbi path of the fitted model", {
  for (case in cases) {
    fit <- hmm_fit(case$x, 2, case$family, starts = 3)
    p <- reference_parameters(fit)
    log_density <- reference_log_densities(case$family, case$x, p)
    smoothed <- reference_forward_backward(log_density, p$init, p$transitions)$smoothed
    expect_equal(unname(unclass(predict(fit))[, 1:2]), smoothed, tolerance = 1e-9,
                 info = case$name)
    expect_identical(as.vector(predict(fit, type = "viterbi")),
                     reference_viterbi(log_density, p$init, p$transitions), info = case$name)
  }
})

test_that("missing values and several sequences fit as the reference takes them", {
  flow <- as.numeric(datasets::Nile)
  flow[c(3, 40, 41)] <- NA
  y <- c(flow, rev(flow[1:60]))
  fit <- hmm_fit(y, 2, ntimes = c(100, 60))
  expect_equal(fit$n_obs, 160 - 6)
  expect_identical(fit$ntimes, c(100L, 60L))
  reference <- reference_fit("gaussian", y, 2, ntimes = c(100, 60))
  at_reference <- reference_log_likelihood("gaussian", y, reference$parameters, c(100, 60))
  expect_gte(fit$log_likelihood, at_reference - 1e-6)
  expect_equal(fit$log_likelihood,
               reference_log_likelihood("gaussian", y, reference_parameters(fit), c(100, 60)),
               tolerance = 1e-10)
  # A missing step's posterior is the chain's own.
  expect_equal(sum(predict(fit)[3, ]), 1)
  # logLik on new data adds its sequences in order.
  each <- attr(logLik(fit, newdata = y, ntimes = c(100, 60)), "sequences")
  expect_bits(as.numeric(logLik(fit, newdata = y, ntimes = c(100, 60))), each[1] + each[2])
  expect_bits(as.numeric(logLik(fit, newdata = y, ntimes = c(100, 60))), fit$log_likelihood)
})

test_that("the fit is the same bits for any thread count and from a data.frame or matrix", {
  a <- hmm_fit(faithful_matrix, 3, "mvgaussian", threads = 1, max_iter = 5000)
  b <- hmm_fit(datasets::faithful, 3, "mvgaussian", threads = 4, max_iter = 5000)
  expect_bits(a$layout, b$layout)
  expect_bits(a$log_likelihood, b$log_likelihood)
  expect_identical(b$columns, c("eruptions", "waiting"))
})

test_that("categorical symbols: sorted, a factor's levels kept, new data mapped", {
  set.seed(3)
  weather <- sample(c("sun", "rain", "fog"), 300, TRUE, prob = c(0.5, 0.3, 0.2))
  fit <- hmm_fit(weather, 2, "categorical", starts = 3)
  expect_identical(fit$symbols, c("fog", "rain", "sun"))
  expect_equal(rowSums(fit$emission$prob), c(S1 = 1, S2 = 1))
  expect_identical(colnames(fit$emission$prob), c("fog", "rain", "sun"))
  by_level <- hmm_fit(factor(weather, levels = c("sun", "rain", "fog")), 2, "categorical",
                      starts = 3)
  expect_identical(by_level$symbols, c("sun", "rain", "fog"))
  expect_equal(by_level$log_likelihood, fit$log_likelihood, tolerance = 1e-9)
  expect_length(predict(fit, newdata = c("fog", NA, "sun"), type = "viterbi"), 3)
  draws <- simulate(fit, seed = 2, ntimes = 50)
  expect_identical(levels(draws$weather), c("fog", "rain", "sun"))
})

test_that("simulate: a seed repeats the draws, and each sequence its own stream", {
  discoveries <- datasets::discoveries
  fit <- hmm_fit(discoveries, 2, "poisson", starts = 3)
  one <- simulate(fit, seed = 9)
  expect_identical(simulate(fit, seed = 9), one)
  three <- simulate(fit, nsim = 3, seed = 9)
  expect_identical(three$discoveries[1:100], one$discoveries)
  expect_identical(dim(three), c(300L, 5L))
  expect_true(all(three$discoveries == round(three$discoveries) & three$discoveries >= 0))
  set.seed(1); a <- simulate(fit)
  set.seed(1); b <- simulate(fit)
  expect_identical(a, b)
  # The draws follow the model: the busier state's mean count is the higher.
  long <- simulate(fit, seed = 4, ntimes = 20000)
  means <- tapply(long$discoveries, long$state, mean)
  expect_equal(as.vector(means), unname(fit$emission$rate), tolerance = 0.05)
})

test_that("the methods print, summarise, name the parameters and plot", {
  Nile <- datasets::Nile
  fit <- hmm_fit(Nile, 2, starts = 3)
  expect_output(print(fit), "2 states, gaussian emissions of Nile\n100 observations in 1 sequence")
  expect_output(print(summary(fit)), "EM: [0-9]+ iterations, converged")
  expect_identical(names(coef(fit)), c("init.S1", "init.S2", "trans.S1->S1", "trans.S1->S2",
                                       "trans.S2->S1", "trans.S2->S2", "mean.S1", "mean.S2",
                                       "sd.S1", "sd.S2"))
  expect_bits(unname(coef(fit)[7:10]), fit$layout$params)
  expect_equal(nobs(fit), 100)
  expect_identical(stats::tsp(predict(fit)), stats::tsp(datasets::Nile))
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_identical(plot(fit), fit)
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  history <- fit$history
  expect_length(history, fit$iterations + 1)
  expect_true(all(diff(history) > -1e-9 * abs(history[-1])))
})
