# Fits with hmm_fit and simulates from the fit, for same_fitted_model.py.
# Arguments: DATA FAMILY COVARIANCE K STARTS SEED NTIMES SIM_N SIM_SEQUENCES SIM_SEED
# [TOOL_MODEL R_MODEL].
# DATA: a CSV whose values are C hexadecimal doubles (or symbols, for the
# categorical family), read exactly; NTIMES: comma-separated lengths, or "-".
# Prints each fitted array and the draws in C's exact %a form, one
# "name: v1,v2,..." line each. With TOOL_MODEL and R_MODEL: the model the tool
# wrote, read by hmm_from_json, and its parameters, posterior, Viterbi path
# and log-likelihood on DATA; and the R fit written to R_MODEL by hmm_to_json
# with its own Viterbi path and log-likelihood.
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
if (length(arguments) >= 12L) {
  read <- sarvetku::hmm_from_json(arguments[11])
  hex("read_init", read$layout$init)
  hex("read_transitions", read$layout$transitions)
  hex("read_params", read$layout$params)
  hex("read_posterior", as.vector(t(predict(read, newdata = y, ntimes = ntimes))))
  path <- predict(read, newdata = y, ntimes = ntimes, type = "viterbi")
  cat("read_path: ", paste(path - 1L, collapse = ","), "\n", sep = "")
  hex("read_log_probability", attr(path, "log_probability"))
  hex("read_log_likelihood", as.numeric(logLik(read, newdata = y, ntimes = ntimes)))
  sarvetku::hmm_to_json(fit, arguments[12])
  own <- predict(fit, type = "viterbi")
  cat("own_path: ", paste(own - 1L, collapse = ","), "\n", sep = "")
  hex("own_log_probability", attr(own, "log_probability"))
}
