# The methods a fitted sarvetku_hmm answers: the printed model, its
# likelihood (so that AIC and BIC work), its parameters and their table.

family_label <- function(object) {
  if (object$family == "mvgaussian") sprintf("mvgaussian (%s covariance)", object$covariance)
  else object$family
}

print.sarvetku_hmm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Hidden Markov model: %d states, %s emissions of %s\n", x$K, family_label(x),
              paste(x$columns, collapse = ", ")))
  cat(sprintf("%d observations in %d sequence%s; log-likelihood %s, AIC %s, BIC %s\n",
              as.integer(x$n_obs), length(x$ntimes), if (length(x$ntimes) == 1L) "" else "s",
              format(x$log_likelihood, digits = digits + 3L),
              format(x$aic, digits = digits + 3L), format(x$bic, digits = digits + 3L)))
  cat("\nInitial probabilities:\n")
  print(x$init, digits = digits)
  cat("\nTransitions (from row to column):\n")
  print(x$transitions, digits = digits)
  cat("\nEmissions:\n")
  print(emission_table(x), digits = digits)
  invisible(x)
}

# One row per state: the family's parameters side by side (a full
# covariance as its entries on and above the diagonal).
emission_table <- function(object) {
  e <- object$emission
  switch(object$layer_family,
    gaussian = cbind(mean = e$mean, sd = e$sd),
    poisson = cbind(rate = e$rate),
    mvgaussian = {
      upper <- which(upper.tri(e$cov[, , 1], diag = TRUE), arr.ind = TRUE)
      covs <- t(apply(e$cov, 3, function(m) m[upper]))
      if (nrow(upper) == 1L) covs <- t(covs)
      colnames(covs) <- sprintf("cov(%s,%s)", object$columns[upper[, 1]],
                                object$columns[upper[, 2]])
      cbind(`colnames<-`(e$mean, paste0("mean(", object$columns, ")")), covs)
    },
    mvgaussian_diag = cbind(`colnames<-`(e$mean, paste0("mean(", object$columns, ")")),
                            `colnames<-`(e$var, paste0("var(", object$columns, ")"))),
    categorical = `colnames<-`(e$prob, paste0("P(", object$symbols, ")")))
}

summary.sarvetku_hmm <- function(object, ...) {
  structure(list(model = object, parameters = coef(object), emission = emission_table(object),
                 convergence = list(iterations = object$iterations,
                                    converged = object$converged,
                                    best_start = object$best_start, starts = object$options$starts,
                                    history = object$history, fell = object$fell),
                 criteria = c(logLik = object$log_likelihood, df = object$n_params,
                              nobs = object$n_obs, AIC = object$aic, BIC = object$bic)),
            class = "summary.sarvetku_hmm")
}

print.summary.sarvetku_hmm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  m <- x$model
  cat(sprintf("Hidden Markov model: %d states, %s emissions\n", m$K, family_label(m)))
  cat("Call: ", paste(deparse(m$call), collapse = "\n"), "\n\n", sep = "")
  print(x$criteria, digits = digits + 3L)
  c <- x$convergence
  cat(sprintf("\nEM: %d iterations, %s; best of %d starts: start %d\n", c$iterations,
              if (c$converged) "converged" else "stopped at max_iter", c$starts, c$best_start))
  if (!is.null(c$fell)) {
    cat(sprintf("The log-likelihood fell by %g at iteration %d\n", c$fell$by, c$fell$at))
  }
  cat("\nInitial probabilities:\n")
  print(m$init, digits = digits)
  cat("\nTransitions (from row to column):\n")
  print(m$transitions, digits = digits)
  cat("\nEmissions:\n")
  print(x$emission, digits = digits)
  invisible(x)
}

# With newdata: its log-likelihood under the fitted model (the sum over its
# sequences, in sequence order), with the same degrees of freedom.
logLik.sarvetku_hmm <- function(object, newdata = NULL, ntimes = NULL, ...) {
  if (is.null(newdata)) {
    return(structure(object$log_likelihood, df = object$n_params, nobs = object$n_obs,
                     class = "logLik"))
  }
  data <- prepare_observations(newdata, object$family, object$symbols)
  if (data$D != object$D) {
    stop(sprintf("`newdata` has %d columns, the model %d", data$D, object$D), call. = FALSE)
  }
  lengths <- sequence_lengths(ntimes, data$n)
  m <- layer_model(object)
  each <- on_layer(.Call(sarvetku_log_likelihood_call, m$family, m$K, m$D, m$init,
                         m$transitions, m$params, data$x, lengths))
  total <- 0
  for (value in each) total <- total + value
  present <- if (object$family == "mvgaussian") {
    sum(rowSums(is.nan(matrix(data$x, ncol = data$D, byrow = TRUE))) == 0)
  } else sum(!is.nan(data$x))
  structure(total, df = object$n_params, nobs = present, sequences = each, class = "logLik")
}

nobs.sarvetku_hmm <- function(object, ...) object$n_obs

coef.sarvetku_hmm <- function(object, ...) {
  s <- object$states
  moves <- outer(s, s, function(from, to) sprintf("%s->%s", from, to))
  e <- object$emission
  values <- c(stats::setNames(object$init, paste0("init.", s)),
              stats::setNames(as.vector(t(object$transitions)), paste0("trans.", t(moves))))
  emission <- switch(object$layer_family,
    gaussian = c(stats::setNames(e$mean, paste0("mean.", s)), stats::setNames(e$sd, paste0("sd.", s))),
    poisson = stats::setNames(e$rate, paste0("rate.", s)),
    mvgaussian = c(by_state_names(e$mean, "mean"),
                   stats::setNames(as.vector(e$cov),
                                   sprintf("cov.%s.%s.%s", rep(s, each = object$D^2),
                                           object$columns, rep(object$columns, each = object$D)))),
    mvgaussian_diag = c(by_state_names(e$mean, "mean"), by_state_names(e$var, "var")),
    categorical = by_state_names(e$prob, "prob"))
  c(values, emission)
}

# A K x D matrix as a named vector, state after state.
by_state_names <- function(m, what) {
  stats::setNames(as.vector(t(m)), sprintf("%s.%s.%s", what, rep(rownames(m), each = ncol(m)),
                                           colnames(m)))
}
