# hmm_forward + hmm_backward at n = 10^6 against the library's own time for
# the same work, side by side in one run, and the memory the R calls take
# beyond their results. Run by overhead.sh, which builds library_time.
# Arguments: LIBRARY_TIME (the built driver) [N] [RUNS]; or --memory K N
# (one pair of calls in a fresh process, as this script runs itself).
arguments <- commandArgs(trailingOnly = TRUE)
library(sarvetku)

status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), status, value = TRUE))) / 1024
}
# Linux resets the peak resident memory (VmHWM) to the current one when 5 is
# written to clear_refs: the peak of what follows can then be read.
reset_peak <- function() cat("5\n", file = "/proc/self/clear_refs")

inputs <- function(n, K) {
  set.seed(7)
  transitions <- matrix(0.1 / (K - 1), K, K)
  diag(transitions) <- 0.9
  list(phi = matrix(runif(n * K), n, K), init = rep(1 / K, K), transitions = transitions)
}
both <- function(m) {
  f <- hmm_forward(m$phi, m$init, m$transitions)
  list(f, hmm_backward(f$filtered, m$transitions))
}

if (arguments[1] == "--memory") {
  # The first pair of calls of a process: the peak resident memory beyond what
  # it held before, against the size of the results; then what stays resident
  # once the results are freed (kept for the next results).
  m <- inputs(as.integer(arguments[3]), as.integer(arguments[2]))
  invisible(both(inputs(10L, as.integer(arguments[2]))))  # the code's pages, R's small heap
  gc()
  reset_peak()
  before <- status_mb("VmRSS")
  result <- both(m)
  growth <- status_mb("VmHWM") - before
  results_mb <- as.numeric(object.size(result)) / 2^20
  rm(result)
  gc()
  cat(results_mb, growth, status_mb("VmRSS") - before, "\n")
  quit(save = "no")
}

driver <- arguments[1]
n <- if (length(arguments) >= 2) as.integer(arguments[2]) else 1000000L
runs <- if (length(arguments) >= 3) as.integer(arguments[3]) else 7L
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
rows <- list()
for (K in c(2L, 4L, 8L)) {
  memory <- as.numeric(strsplit(trimws(system2(file.path(R.home("bin"), "Rscript"),
                                               c(script, "--memory", K, n), stdout = TRUE)),
                                " ")[[1]])
  library_line <- strsplit(system2(driver, c(n, K, runs), stdout = TRUE), " ")[[1]]
  m <- inputs(n, K)
  invisible(both(m))
  times <- numeric(runs)
  for (r in seq_len(runs)) {
    gc()
    times[r] <- system.time(result <- both(m))[["elapsed"]] * 1000
    rm(result)
  }
  rows[[length(rows) + 1L]] <- data.frame(
    K = K, library_ms = as.numeric(library_line[2]), r_ms = stats::median(times),
    ratio = stats::median(times) / as.numeric(library_line[2]),
    phi_mb = n * K * 8 / 2^20, results_mb = memory[1], peak_growth_mb = memory[2],
    extra_mb = memory[2] - memory[1], kept_after_mb = memory[3],
    library_work_mb = as.numeric(library_line[3]))
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
