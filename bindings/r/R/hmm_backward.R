hmm_backward <- function(filtered, transitions, check = TRUE) {
  check_matrix(filtered, "filtered", NA, NA, "n x K")
  check_steps(filtered, "filtered")
  check_states(filtered, "filtered")
  K <- ncol(filtered)
  check_matrix(transitions, "transitions", K, K, "K x K")
  check_flag(check, "check")
  if (check) check_transitions(transitions)
  states <- state_names(colnames(filtered), rownames(transitions), colnames(transitions))
  .Call(sarvetku_backward_call, as_doubles(filtered), as_doubles(transitions),
        step_attributes(filtered, states))
}
