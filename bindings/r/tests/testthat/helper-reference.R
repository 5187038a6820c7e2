# A pure-R reference of the scaled recursions. Every sum runs over the states
# in ascending order, one vector operation per term, so each double is formed
# exactly as the library forms it: the filter divides by the step's
# normaliser, the likelihood multiplies by the stored reciprocal, and a
# smoothing term 0 / 0 adds nothing.

running_sum <- function(values) {
  total <- 0
  for (value in values) total <- total + value
  total
}

predicted_mass <- function(row, transitions) {
  mass <- numeric(ncol(transitions))
  for (l in seq_len(nrow(transitions))) mass <- mass + transitions[l, ] * row[l]
  mass
}

reference_forward <- function(phi, init, transitions) {
  n <- nrow(phi)
  filtered <- matrix(0, n, ncol(phi))
  scaled <- matrix(0, n, ncol(phi))
  inv_scale <- numeric(n)
  weights <- init * phi[1, ]
  filtered[1, ] <- weights / running_sum(weights)
  inv_scale[1] <- 1 / running_sum(weights)
  scaled[1, ] <- weights * inv_scale[1]
  for (t in seq_len(n)[-1]) {
    weights <- predicted_mass(filtered[t - 1, ], transitions) * phi[t, ]
    filtered[t, ] <- weights / running_sum(weights)
    carried <- predicted_mass(scaled[t - 1, ], transitions) * phi[t, ]
    inv_scale[t] <- 1 / running_sum(carried)
    scaled[t, ] <- carried * inv_scale[t]
  }
  list(filtered = filtered, inv_scale = inv_scale)
}

reference_backward <- function(filtered, transitions) {
  n <- nrow(filtered)
  K <- ncol(filtered)
  predicted <- matrix(0, n, K)
  for (t in seq_len(n)[-1]) predicted[t, ] <- predicted_mass(filtered[t - 1, ], transitions)
  smoothed <- matrix(0, n, K)
  smoothed[n, ] <- filtered[n, ]
  for (t in rev(seq_len(n - 1))) {
    total <- numeric(K)
    for (j in seq_len(K)) {
      numerator <- transitions[, j] * smoothed[t + 1, j]
      term <- numerator / predicted[t + 1, j]
      term[numerator == 0 & predicted[t + 1, j] == 0] <- 0
      total <- total + term
    }
    smoothed[t, ] <- total * filtered[t, ]
  }
  list(smoothed = smoothed, predicted = predicted)
}

# Compares doubles bit for bit: -0 differs from +0, NaN equals NaN.
expect_bits <- function(actual, expected) {
  expect_true(identical(actual, expected, num.eq = FALSE),
              label = paste(deparse(substitute(actual)), "bit for bit"))
}

# Parses printed decimals, so that every digit given is used.
doubles <- function(text) as.numeric(strsplit(text, ",\\s*")[[1]])
