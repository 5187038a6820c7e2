# Prints hmm_forward's two log-likelihoods in C's exact %a form, for
# same_log_likelihood.py. Arguments: DATA COLUMN INIT TRANSITIONS MEAN SD
# SQRT_TWO_PI, the last five comma-separated hexadecimal doubles
# (TRANSITIONS row after row).
# The weights are formed as the sarvetku tool forms them, in double.
arguments <- commandArgs(trailingOnly = TRUE)
numbers <- function(text) as.numeric(strsplit(text, ",")[[1]])
x <- read.csv(arguments[1])[[arguments[2]]]
init <- numbers(arguments[3])
K <- length(init)
transitions <- matrix(numbers(arguments[4]), K, K, byrow = TRUE)
mean <- numbers(arguments[5])
sd <- numbers(arguments[6])
sqrt_two_pi <- numbers(arguments[7])
phi <- sapply(seq_len(K), function(k) {
  z <- (x - mean[k]) / sd[k]
  exp(-0.5 * (z * z)) / (sd[k] * sqrt_two_pi)
})
f <- sarvetku::hmm_forward(phi, init, transitions)
cat(sprintf("%a", f$log_likelihood), sprintf("%a", f$log_likelihood_b), "\n")
