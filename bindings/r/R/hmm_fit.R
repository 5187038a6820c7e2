hmm_fit <- function(y, K, family = c("gaussian", "poisson", "mvgaussian", "categorical"),
                    ntimes = NULL, starts = 10L, seed = 1, covariance = c("full", "diag"),
                    tol = 1e-8, max_iter = 1000L, threads = 0L, var_floor = NULL) {
  family <- match.arg(family)
  covariance <- match.arg(covariance)
  check_count(K, "K", 1, 65535)
  check_count(starts, "starts", 1, 1e6)
  check_count(seed, "seed", 0, 2^53)
  check_count(max_iter, "max_iter", 0, .Machine$integer.max - 1)
  check_count(threads, "threads", 0, 65535)
  if (!is.numeric(tol) || length(tol) != 1L || !is.finite(tol) || tol < 0) {
    stop("`tol` must be a finite number >= 0", call. = FALSE)
  }
  if (!is.null(var_floor) && (!is.numeric(var_floor) || length(var_floor) != 1L ||
                              !is.finite(var_floor) || var_floor <= 0)) {
    stop("`var_floor` must be NULL (the default floor) or a finite number > 0", call. = FALSE)
  }
  data <- prepare_observations(y, family)
  # A vector passed by name gives its column its name (Nile, not y).
  if (is.null(dim(y)) && !is.data.frame(y) && is.name(substitute(y))) {
    data$columns <- deparse(substitute(y))
  }
  lengths <- sequence_lengths(ntimes, data$n)
  layer_family <- if (family == "mvgaussian" && covariance == "diag") "mvgaussian_diag" else family
  code <- family_codes[[layer_family]]
  count <- .Call(sarvetku_param_count_call, code, as.integer(K), as.integer(data$D))
  fit <- on_layer(.Call(sarvetku_fit_call, code, as.integer(K), as.integer(data$D),
                        double(K), double(K * K), double(count), data$x, lengths,
                        as.integer(starts), as.double(seed), as.double(tol),
                        as.integer(max_iter), as.integer(threads),
                        if (is.null(var_floor)) -1 else as.double(var_floor), 0L))
  model <- structure(list(
    family = family, covariance = if (family == "mvgaussian") covariance,
    layer_family = layer_family, K = as.integer(K), D = data$D,
    states = paste0("S", seq_len(K)), columns = data$columns, symbols = data$symbols,
    layout = list(init = fit$init, transitions = fit$transitions, params = fit$params)),
    class = "sarvetku_hmm")
  model <- with_parameters(model)
  model$log_likelihood <- fit$log_likelihood
  model$n_params <- fit$n_params
  model$n_obs <- fit$n_obs
  model$aic <- fit$aic
  model$bic <- fit$bic
  model$iterations <- fit$iterations
  model$converged <- fit$converged
  model$best_start <- fit$best_start
  model$history <- fit$history[seq_len(fit$iterations + 1L)]
  model$fell <- if (fit$fell) list(at = fit$fell_at, by = fit$fall)
  model$options <- list(starts = as.integer(starts), seed = seed, tol = tol,
                        max_iter = as.integer(max_iter), var_floor = var_floor)
  model$data <- data
  model$ntimes <- lengths
  model$call <- match.call()
  if (!fit$converged) {
    warning(sprintf("EM stopped after max_iter = %d iterations before the log-likelihood rose by less than tol = %g",
                    as.integer(max_iter), tol), call. = FALSE)
  }
  if (fit$fell) {
    warning(sprintf("the log-likelihood fell by %g at iteration %d (a fault to report); the model before the fall is returned",
                    fit$fall, fit$fell_at), call. = FALSE)
  }
  model
}

check_count <- function(x, name, lowest, highest) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || x < lowest ||
      x > highest) {
    top <- if (highest == 2^53) "2^53" else format(highest, scientific = FALSE)
    stop(sprintf("`%s` must be a whole number from %s to %s", name, format(lowest), top),
         call. = FALSE)
  }
}
