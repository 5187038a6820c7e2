# A sarvetku_hmm's parameters two ways: `layout`, the flat doubles the layer
# reads (transitions and parameters row after row), which are the fitted
# bits; and the named R objects made from them (init, transitions, emission).
# Both hold the same doubles: only their order differs.

with_parameters <- function(model) {
  K <- model$K
  D <- model$D
  s <- model$states
  flat <- model$layout
  model$init <- stats::setNames(flat$init, s)
  model$transitions <- matrix(flat$transitions, K, K, byrow = TRUE, dimnames = list(s, s))
  p <- flat$params
  by_state <- function(values, columns) {
    matrix(values, K, length(columns), byrow = TRUE, dimnames = list(s, columns))
  }
  model$emission <- switch(model$layer_family,
    gaussian = list(mean = stats::setNames(p[seq_len(K)], s),
                    sd = stats::setNames(p[K + seq_len(K)], s)),
    poisson = list(rate = stats::setNames(p, s)),
    mvgaussian = list(mean = by_state(p[seq_len(K * D)], model$columns),
                      # each state's matrix is stored row after row
                      cov = aperm(array(p[-seq_len(K * D)], c(D, D, K),
                                        list(model$columns, model$columns, s)), c(2, 1, 3))),
    mvgaussian_diag = list(mean = by_state(p[seq_len(K * D)], model$columns),
                           var = by_state(p[-seq_len(K * D)], model$columns)),
    categorical = list(prob = by_state(p, model$symbols)))
  model
}

# The layer's call arguments of a model: family, K, D and its three arrays.
layer_model <- function(model) {
  list(family = family_codes[[model$layer_family]], K = model$K, D = as.integer(model$D),
       init = model$layout$init, transitions = model$layout$transitions,
       params = model$layout$params)
}
