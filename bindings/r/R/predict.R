# Posterior state probabilities or the Viterbi path of the fitted data, or of
# new data under the fitted model.

predict.sarvetku_hmm <- function(object, newdata = NULL, ntimes = NULL,
                                 type = c("posterior", "viterbi"), ...) {
  type <- match.arg(type)
  if (is.null(newdata)) {
    if (is.null(object$data)) no_data("predict", "newdata")
    data <- object$data
    lengths <- sequence_lengths(ntimes %||% object$ntimes, data$n)
  } else {
    data <- prepare_observations(newdata, object$family, object$symbols)
    if (data$D != object$D) {
      stop(sprintf("`newdata` has %d columns, the model %d", data$D, object$D), call. = FALSE)
    }
    lengths <- sequence_lengths(ntimes, data$n)
  }
  if (type == "posterior") {
    m <- layer_model(object)
    rows <- on_layer(.Call(sarvetku_posteriors_call, m$family, m$K, m$D, m$init,
                           m$transitions, m$params, data$x, lengths))
    out <- matrix(rows, data$n, object$K, byrow = TRUE, dimnames = list(data$rows, object$states))
  } else {
    m <- layer_model(object)
    path <- on_layer(.Call(sarvetku_viterbi_call, m$family, m$K, m$D, m$init,
                           m$transitions, m$params, data$x, lengths))
    out <- structure(path$path, names = data$rows, log_probability = path$logprob)
  }
  if (!is.null(data$tsp) && length(lengths) == 1L) {
    out <- stats::ts(out, start = data$tsp[1], frequency = data$tsp[3])
  }
  out
}

simulate.sarvetku_hmm <- function(object, nsim = 1, seed = NULL, ntimes = NULL, ...) {
  check_count(nsim, "nsim", 1, .Machine$integer.max)
  # Without a seed, one is drawn from R's generator, so set.seed() repeats a run.
  if (is.null(seed)) seed <- floor(runif(1) * 2^31)
  check_count(seed, "seed", 0, 2^53)
  per_run <- if (is.null(ntimes)) object$ntimes
             else sequence_lengths(ntimes, if (is.numeric(ntimes)) sum(ntimes) else NA)
  if (is.null(per_run)) no_data("simulate", "ntimes")
  lengths <- rep(per_run, nsim)
  m <- layer_model(object)
  draws <- on_layer(.Call(sarvetku_simulate_call, m$family, m$K, m$D, m$init, m$transitions,
                          m$params, lengths, as.double(seed)))
  columns <- if (object$family == "categorical") 1L else object$D
  x <- matrix(draws$x, ncol = columns, byrow = TRUE)
  observations <- if (object$family == "categorical") {
    data.frame(factor(object$symbols[x[, 1] + 1], levels = object$symbols))
  } else {
    as.data.frame(x)
  }
  names(observations) <- object$columns
  out <- data.frame(sim = rep(seq_len(nsim), each = sum(per_run)),
                    sequence = rep(seq_along(lengths), lengths),
                    step = sequence(lengths),
                    state = factor(object$states[draws$states], levels = object$states),
                    observations, check.names = FALSE)
  attr(out, "seed") <- seed
  out
}

# A model read from a file has no fitted data (nor, for several sequences,
# their lengths): the caller gives them.
no_data <- function(what, argument) {
  stop(sprintf("the model holds no fitted data (it was read from a file): give `%s` to %s",
               argument, what), call. = FALSE)
}
