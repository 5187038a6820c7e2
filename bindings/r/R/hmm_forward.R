
# param_b with the logarithms of init and transitions and neutral factor
# rows D = 1, Q = C = L = 0, which make every emission factor exactly 1.
hmm_neutral_param_b <- function(init, transitions) {
  K <- length(init)
  suppressWarnings(rbind(log(as.double(init)), log(matrix(as.double(transitions), K, K)),
                         rep(1, K), rep(0, K), rep(0, K), rep(0, K), deparse.level = 0))
}

hmm_forward <- function(phi, init, transitions, param_b = NULL) {
  check_matrix(phi, "phi", NA, NA, "n x K")
  check_steps(phi, "phi")
  n <- nrow(phi)
  K <- ncol(phi)
  check_vector(init, "init", K)
  check_matrix(transitions, "transitions", K, K, "K x K")
  if (is.null(param_b)) {
    param_b <- hmm_neutral_param_b(init, transitions)
  } else {
    check_matrix(param_b, "param_b", NA, K, "P x K")
    rows <- if (K >= 1L) max(4L, K + 1L) else 0L
    if (nrow(param_b) < rows) {
      stop(sprintf("`param_b` must have at least max(4, K + 1) = %d rows, got %s",
                   rows, shape_of(param_b)), call. = FALSE)
    }
  }
  # The entry reads param_b row after row: the column-major vector of its transpose.
  out <- .C(Forward,
            Phi = as.double(phi), Init = as.double(init), Pi = as.double(transitions),
            ParamB = as.double(t(param_b)),
            n = as.integer(n), K = as.integer(K), P = as.integer(nrow(param_b)),
            F = double(n * K), InvScale = double(n), InvScaleB = double(n),
            NAOK = TRUE)
  list(filtered = matrix(out$F, n, K),
       inv_scale = out$InvScale,
       inv_scale_b = out$InvScaleB,
       init_b = out$Init,
       transitions_b = matrix(out$Pi, K, K),
       log_likelihood = minus_sum_of_logs(out$InvScale),
       log_likelihood_b = minus_sum_of_logs(out$InvScaleB))
}

# -sum(log(x)) with the sum in ascending order from +0.0 in double, as every
# Sarvetku front end adds it (R's sum() accumulates in long double).
minus_sum_of_logs <- function(x) {
  .C(MinusSumOfLogs, as.double(x), length(x), result = double(1), NAOK = TRUE)$result
}
