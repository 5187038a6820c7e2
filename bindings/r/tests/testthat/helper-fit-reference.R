# A pure-R Baum-Welch of our own, independent of the package: log-densities
# per family, the scaled forward-backward in plain R (every step's largest
# log-density taken out, so nothing underflows), and EM from several starts.
# The tests hold hmm_fit's fits against it.

reference_log_densities <- function(family, x, p) {
  K <- length(p$init)
  switch(family,
    gaussian = sapply(seq_len(K), function(k) dnorm(x, p$mean[k], p$sd[k], log = TRUE)),
    poisson = sapply(seq_len(K), function(k) dpois(x, p$rate[k], log = TRUE)),
    mvgaussian = sapply(seq_len(K), function(k) {
      root <- chol(p$cov[, , k])
      z <- backsolve(root, t(x) - p$mean[k, ], transpose = TRUE)
      -0.5 * colSums(z^2) - sum(log(diag(root))) - ncol(x) * log(2 * pi) / 2
    }))
}

# Log-likelihood, smoothed probabilities and expected transitions; a missing
# step (NA log-density) weighs 1 under every state.
reference_forward_backward <- function(log_density, init, transitions) {
  log_density[is.na(log_density)] <- 0
  n <- nrow(log_density)
  K <- ncol(log_density)
  top <- apply(log_density, 1, max)
  phi <- exp(log_density - top)
  alpha <- matrix(0, n, K)
  scale <- numeric(n)
  a <- init * phi[1, ]
  for (t in seq_len(n)) {
    if (t > 1) a <- as.vector(alpha[t - 1, ] %*% transitions) * phi[t, ]
    scale[t] <- sum(a)
    alpha[t, ] <- a / scale[t]
  }
  beta <- matrix(1, n, K)
  moves <- matrix(0, K, K)
  for (t in rev(seq_len(n - 1))) {
    b <- phi[t + 1, ] * beta[t + 1, ]
    moves <- moves + outer(alpha[t, ], b) * transitions / scale[t + 1]
    beta[t, ] <- as.vector(transitions %*% b) / scale[t + 1]
  }
  list(log_likelihood = sum(top + log(scale)), smoothed = alpha * beta, moves = moves)
}

reference_m_step <- function(family, x, gamma, p) {
  # A missing step adds nothing to the emission estimates.
  gamma[is.na(if (is.matrix(x)) rowSums(x) else x), ] <- 0
  weights <- colSums(gamma)
  switch(family,
    gaussian = {
      p$mean <- colSums(gamma * x, na.rm = TRUE) / weights
      p$sd <- sqrt(colSums(gamma * outer(x, p$mean, "-")^2, na.rm = TRUE) / weights)
      p
    },
    poisson = { p$rate <- colSums(gamma * x, na.rm = TRUE) / weights; p },
    mvgaussian = {
      for (k in seq_along(weights)) {
        p$mean[k, ] <- colSums(gamma[, k] * x) / weights[k]
        centred <- sweep(x, 2, p$mean[k, ])
        p$cov[, , k] <- crossprod(centred * gamma[, k], centred) / weights[k]
      }
      p
    })
}

# EM over sequences given by `ntimes`, from the start p, until the rise is
# below tol.
reference_em <- function(family, x, p, ntimes = NROW(x), tol = 1e-10, max_iter = 5000) {
  ends <- cumsum(ntimes)
  rows <- Map(function(from, to) from:to, ends - ntimes + 1, ends)
  previous <- -Inf
  for (iteration in seq_len(max_iter)) {
    log_density <- reference_log_densities(family, x, p)
    passes <- lapply(rows, function(r) {
      reference_forward_backward(log_density[r, , drop = FALSE], p$init, p$transitions)
    })
    log_likelihood <- sum(vapply(passes, `[[`, 0, "log_likelihood"))
    if (log_likelihood - previous < tol) break
    previous <- log_likelihood
    gamma <- do.call(rbind, lapply(passes, `[[`, "smoothed"))
    moves <- Reduce(`+`, lapply(passes, `[[`, "moves"))
    p$init <- Reduce(`+`, lapply(passes, function(pass) pass$smoothed[1, ])) / length(rows)
    p$transitions <- moves / rowSums(moves)
    p <- reference_m_step(family, x, gamma, p)
  }
  list(parameters = p, log_likelihood = log_likelihood)
}

# The best of a start from the data's quantiles and `random` random starts.
reference_fit <- function(family, x, K, ntimes = NROW(x), random = 4, seed = 5) {
  set.seed(seed)
  values <- if (is.matrix(x)) x else matrix(x)
  starts <- lapply(0:random, function(s) {
    centres <- if (s == 0) {
      cut <- split(seq_len(nrow(values)), cut(rank(values[, 1], ties.method = "first"), K))
      t(sapply(cut, function(r) colMeans(values[r, , drop = FALSE], na.rm = TRUE)))
    } else values[sample(which(stats::complete.cases(values)), K), , drop = FALSE]
    if (ncol(values) == 1) centres <- matrix(centres, K)
    p <- list(init = rep(1 / K, K), transitions = matrix(0.1 / max(K - 1, 1), K, K))
    diag(p$transitions) <- if (K == 1) 1 else 0.9
    switch(family,
      gaussian = c(p, list(mean = as.vector(centres), sd = rep(sd(x, na.rm = TRUE), K))),
      poisson = c(p, list(rate = pmax(as.vector(centres), 0.1))),
      mvgaussian = c(p, list(mean = centres, cov = array(cov(values), c(dim(cov(values)), K)))))
  })
  fits <- lapply(starts, function(p) reference_em(family, x, p, ntimes))
  fits[[which.max(vapply(fits, `[[`, 0, "log_likelihood"))]]
}

# A fitted model's parameters in the reference's form.
reference_parameters <- function(model) {
  e <- model$emission
  p <- list(init = unname(model$init), transitions = unname(model$transitions))
  switch(model$family,
    gaussian = c(p, list(mean = unname(e$mean), sd = unname(e$sd))),
    poisson = c(p, list(rate = unname(e$rate))),
    mvgaussian = c(p, list(mean = unname(e$mean), cov = unname(e$cov))))
}

reference_log_likelihood <- function(family, x, p, ntimes = NROW(x)) {
  log_density <- reference_log_densities(family, x, p)
  ends <- cumsum(ntimes)
  total <- 0
  for (s in seq_along(ntimes)) {
    r <- (ends[s] - ntimes[s] + 1):ends[s]
    total <- total + reference_forward_backward(log_density[r, , drop = FALSE], p$init,
                                                p$transitions)$log_likelihood
  }
  total
}

# Most probable path in log space, the lower state on a tie.
reference_viterbi <- function(log_density, init, transitions) {
  log_density[is.na(log_density)] <- 0
  n <- nrow(log_density)
  K <- ncol(log_density)
  log_moves <- log(transitions)
  delta <- log(init) + log_density[1, ]
  back <- matrix(0L, n, K)
  for (t in seq_len(n)[-1]) {
    candidates <- delta + log_moves
    back[t, ] <- apply(candidates, 2, which.max)
    delta <- apply(candidates, 2, max) + log_density[t, ]
  }
  path <- integer(n)
  path[n] <- which.max(delta)
  for (t in rev(seq_len(n - 1))) path[t] <- back[t + 1, path[t + 1]]
  path
}
