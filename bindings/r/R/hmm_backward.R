hmm_backward <- function(filtered, transitions) {
  check_matrix(filtered, "filtered", NA, NA, "n x K")
  check_steps(filtered, "filtered")
  n <- nrow(filtered)
  K <- ncol(filtered)
  check_matrix(transitions, "transitions", K, K, "K x K")
  # Predicted row 0 has no prediction: it is passed as zeros, which the entry
  # keeps when n = 1 and sets itself when n >= 2.
  out <- .C(Backward,
            F = as.double(filtered), Pi = as.double(transitions),
            n = as.integer(n), K = as.integer(K),
            Tau = double(n * K), G = double(n * K),
            NAOK = TRUE)
  list(smoothed = matrix(out$Tau, n, K), predicted = matrix(out$G, n, K))
}
