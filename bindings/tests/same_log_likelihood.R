# Prints hmm_forward's two log-likelihoods in C's exact %a form, for
# same_log_likelihood.py. Arguments: DATA COLUMN INIT TRANSITIONS MEAN SD
# HALF_LOG_TWO_PI, the last five comma-separated hexadecimal doubles
# (TRANSITIONS row after row).
# The weights are formed as the sarvetku tool and its modelling layer form
# them, in double: per step the Gaussian log-densities less their largest,
# exponentiated; the log-likelihood adds those largest back, summed over
# ascending t from +0.0 in a loop (R's sum() may add in long double).
arguments <- commandArgs(trailingOnly = TRUE)
numbers <- function(text) as.numeric(strsplit(text, ",")[[1]])
x <- read.csv(arguments[1])[[arguments[2]]]
init <- numbers(arguments[3])
K <- length(init)
transitions <- matrix(numbers(arguments[4]), K, K, byrow = TRUE)
mean <- numbers(arguments[5])
sd <- numbers(arguments[6])
half_log_two_pi <- numbers(arguments[7])
log_sd <- log(sd)
densities <- sapply(seq_len(K), function(k) {
  z <- (x - mean[k]) / sd[k]
  (-0.5 * (z * z) - log_sd[k]) - half_log_two_pi
})
densities <- matrix(densities, ncol = K)
largest <- apply(densities, 1, max)
phi <- exp(densities - largest)
f <- sarvetku::hmm_forward(phi, init, transitions)
log_likelihood <- function(inv_scale) {
  total <- 0
  for (t in seq_along(inv_scale)) total <- total + (largest[t] - log(inv_scale[t]))
  total
}
cat(sprintf("%a", log_likelihood(f$inv_scale)), sprintf("%a", log_likelihood(f$inv_scale_b)), "\n")
