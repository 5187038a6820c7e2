# param_b with the logarithms of init and transitions and neutral factor
# rows D = 1, Q = C = L = 0, which make every emission factor exactly 1.
hmm_neutral_param_b <- function(init, transitions) {
  K <- length(init)
  suppressWarnings(rbind(log(as.double(init)), log(matrix(as.double(transitions), K, K)),
                         rep(1, K), rep(0, K), rep(0, K), rep(0, K), deparse.level = 0))
}

hmm_forward <- function(phi, init, transitions, param_b = NULL, check = TRUE,
                        log_phi = NULL) {
  log_mode <- !is.null(log_phi)
  if (missing(phi) == !log_mode) {
    stop("give the emission weights as `phi` or as `log_phi`, exactly one of them",
         call. = FALSE)
  }
  name <- if (log_mode) "log_phi" else "phi"
  weights <- if (log_mode) log_phi else phi
  check_matrix(weights, name, NA, NA, "n x K")
  check_steps(weights, name)
  check_states(weights, name)
  phi <- weights
  n <- nrow(phi)
  K <- ncol(phi)
  check_vector(init, "init", K)
  check_matrix(transitions, "transitions", K, K, "K x K")
  check_flag(check, "check")
  if (check) {
    check_init(init)
    check_transitions(transitions)
  }
  if (is.null(param_b)) {
    param_b <- hmm_neutral_param_b(init, transitions)
  } else {
    check_matrix(param_b, "param_b", NA, K, "P x K")
    rows <- max(4L, K + 1L)
    if (nrow(param_b) < rows) {
      stop(sprintf("`param_b` must have at least max(4, K + 1) = %d rows, got %s",
                   rows, shape_of(param_b)), call. = FALSE)
    }
  }
  states <- state_names(colnames(phi), names(init), rownames(transitions),
                        colnames(transitions))
  # The entry reads param_b row after row: the column-major vector of its
  # transpose. init and transitions are small and copied in C anyway; phi is
  # read where it lies when it holds doubles.
  .Call(sarvetku_forward_call, as_doubles(phi), log_mode, as.double(init),
        matrix(as.double(transitions), K, K), as.double(t(param_b)),
        step_attributes(phi, states), vector_attributes(phi), state_attributes(states),
        square_attributes(states))
}
