# hmm_to_json and hmm_from_json: the tool's model file, bit for bit. That the
# tool reads R's files and R the tool's, with the same results, is checked by
# bindings/tests/same_fitted_model.py.

bits <- function(x) sprintf("%a", x)

test_that("every family comes back from its file with the same bits and results", {
  weather <- rep(c("sun", "rain", "sun", "fog", "rain", "rain", "sun", "sun"), 10)
  fits <- list(
    gaussian = hmm_fit(Nile, 2, starts = 2),
    poisson = hmm_fit(discoveries, 2, "poisson", starts = 2),
    full = hmm_fit(faithful, 2, "mvgaussian", starts = 2),
    diag = hmm_fit(faithful, 2, "mvgaussian", covariance = "diag", starts = 2),
    categorical = hmm_fit(weather, 2, "categorical", starts = 2))
  data <- list(gaussian = Nile, poisson = discoveries, full = faithful, diag = faithful,
               categorical = weather)
  for (name in names(fits)) {
    path <- tempfile(fileext = ".json")
    hmm_to_json(fits[[name]], path)
    back <- hmm_from_json(path)
    for (part in c("init", "transitions", "params")) {
      expect_identical(bits(back$layout[[part]]), bits(fits[[name]]$layout[[part]]),
                       label = paste(name, part))
    }
    expect_identical(back$symbols, fits[[name]]$symbols)
    expect_identical(back$columns, fits[[name]]$columns)
    for (field in c("log_likelihood", "aic", "bic")) {
      expect_identical(bits(back[[field]]), bits(fits[[name]][[field]]), label = paste(name, field))
    }
    y <- data[[name]]
    expect_identical(bits(predict(back, newdata = y)), bits(predict(fits[[name]])))
    expect_identical(predict(back, newdata = y, type = "viterbi"),
                     predict(fits[[name]], type = "viterbi"))
    expect_identical(bits(as.numeric(logLik(back, newdata = y))),
                     bits(fits[[name]]$log_likelihood))
    # A file written from a file is the same file.
    again <- tempfile(fileext = ".json")
    hmm_to_json(back, again)
    expect_identical(readLines(again), readLines(path))
  }
})

test_that("the last bit, -0, subnormals and tiny probabilities survive the file", {
  model <- hmm_fit(Nile, 2, starts = 1)
  model$layout$params[1:2] <- c(-0, 1 + 2^-52)
  model$layout$init <- c(5e-324, 1)
  model <- sarvetku:::with_parameters(model)
  path <- tempfile(fileext = ".json")
  hmm_to_json(model, path)
  back <- hmm_from_json(path)
  expect_identical(bits(back$layout$params), bits(model$layout$params))
  expect_identical(bits(back$layout$init), bits(model$layout$init))
  expect_identical(1 / back$layout$params[1], -Inf)
})

test_that("a model read from a file asks for the data it does not hold", {
  path <- tempfile(fileext = ".json")
  hmm_to_json(hmm_fit(Nile, 2, starts = 1, ntimes = c(60, 40)), path)
  model <- hmm_from_json(path)
  expect_error(predict(model), "give `newdata` to predict")
  expect_error(simulate(model, seed = 1), "give `ntimes` to simulate")
  expect_equal(nrow(simulate(model, seed = 1, ntimes = 5)), 5L)
})

test_that("bad files and arguments are refused with the field named", {
  good <- '"transitions": [[0.9, 0.1], [0.2, 0.8]], "emission": {"family": "poisson", "rate": [1, 4]}'
  cases <- list(
    list('{', "invalid JSON"),
    list('[1, 2]', "model: expected a JSON object"),
    list(paste0('{"init": [], ', good, '}'), "init: expected an array of 1 to 65535"),
    list(paste0('{"init": [0.5, "x"], ', good, '}'), "init\\[1\\]: expected a number"),
    list('{"init": [0.5, 0.5], "transitions": [[1, 0]]}', "transitions: expected an array of 2"),
    list('{"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]]}', "emission: missing"),
    list(paste0('{"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], ',
                '"emission": {"family": "normal"}}'), "emission.family: expected"),
    list(paste0('{"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], ',
                '"emission": {"family": "gaussian", "mean": [1, 2]}}'), "emission.sd: missing"),
    list(paste0('{"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], ',
                '"emission": {"family": "categorical", "symbols": ["a"], "prob": [[0.5, 0.5], [0.5, 0.5]]}}'),
         "emission.symbols: expected 2 symbols"),
    list(paste0('{"init": [-0.5, 1.5], ', good, '}'), "init\\[0\\]: not a probability"),
    list(paste0('{"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], "param_b": [[1, 1]]}'),
         "param_b: a model of emission weights"))
  for (case in cases) {
    path <- tempfile(fileext = ".json")
    writeLines(case[[1]], path)
    expect_error(hmm_from_json(path), case[[2]], label = case[[1]])
  }
  expect_error(hmm_from_json(file.path(tempdir(), "no such model.json")), "existing model file")
  expect_error(hmm_to_json(list(), tempfile(fileext = ".json")), "must be a sarvetku_hmm")
  expect_error(hmm_to_json(hmm_fit(Nile, 2, starts = 1), c("a", "b")), "one file name")
})
