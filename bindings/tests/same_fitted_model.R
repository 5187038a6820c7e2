# Fits with hmm_fit and simulates from the fit, for same_fitted_model.py.
# Arguments: DATA FAMILY COVARIANCE K STARTS SEED NTIMES SIM_N SIM_SEQUENCES SIM_SEED.
# DATA: a CSV whose values are C hexadecimal doubles (or symbols, for the
# categorical family), read exactly; NTIMES: comma-separated lengths, or "-".
# Prints each fitted array and the draws in C's exact %a form, one
# "name: v1,v2,..." line each.
arguments <- commandArgs(trailingOnly = TRUE)
data <- read.csv(arguments[1], colClasses = "character", na.strings = "NA")
family <- arguments[2]
if (family != "categorical") data[] <- lapply(data, as.numeric)
y <- if (ncol(data) == 1L) data[[1]] else data
ntimes <- if (arguments[7] == "-") NULL else as.integer(strsplit(arguments[7], ",")[[1]])
fit <- sarvetku::hmm_fit(y, as.integer(arguments[4]), family, ntimes = ntimes,
                         starts = as.integer(arguments[5]), seed = as.numeric(arguments[6]),
                         covariance = arguments[3])
hex <- function(name, values) cat(name, ": ", paste(sprintf("%a", values), collapse = ","), "\n",
                                  sep = "")
hex("init", fit$layout$init)
hex("transitions", fit$layout$transitions)
hex("params", fit$layout$params)
hex("log_likelihood", fit$log_likelihood)
hex("aic", fit$aic)
hex("bic", fit$bic)
cat("iterations: ", fit$iterations, "\n", sep = "")
draws <- simulate(fit, nsim = as.integer(arguments[9]), seed = as.numeric(arguments[10]),
                  ntimes = as.integer(arguments[8]))
cat("states: ", paste(as.integer(draws$state) - 1L, collapse = ","), "\n", sep = "")
observations <- draws[, -(1:4), drop = FALSE]
if (family == "categorical") {
  cat("draws: ", paste(as.character(observations[[1]]), collapse = ","), "\n", sep = "")
} else {
  hex("draws", as.vector(t(as.matrix(observations))))
}
