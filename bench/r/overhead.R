# hmm_forward + hmm_backward at n = 10^6 against the library's own time for
# the same work, side by side in one run, and the memory the R calls take
# beyond their results. Run by overhead.sh, which builds library_time.
# Arguments: LIBRARY_TIME (the built driver) [N] [RUNS].
arguments <- commandArgs(trailingOnly = TRUE)
driver <- arguments[1]
n <- if (length(arguments) >= 2) as.integer(arguments[2]) else 1000000L
runs <- if (length(arguments) >= 3) as.integer(arguments[3]) else 7L
library(sarvetku)

status_mb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE))) / 1024
}
# Linux resets the peak resident memory (VmHWM) to the current one when 5 is
# written to clear_refs: the peak of what follows can then be read.
reset_peak <- function() cat("5\n", file = "/proc/self/clear_refs")

rows <- list()
for (K in c(2L, 4L, 8L)) {
  library_line <- strsplit(system2(driver, c(n, K, runs), stdout = TRUE), " ")[[1]]
  set.seed(7)
  phi <- matrix(runif(n * K), n, K)
  init <- rep(1 / K, K)
  transitions <- matrix(0.1 / (K - 1), K, K)
  diag(transitions) <- 0.9
  both <- function() {
    f <- hmm_forward(phi, init, transitions)
    b <- hmm_backward(f$filtered, transitions)
    list(f, b)
  }
  invisible(both())
  times <- numeric(runs)
  for (r in seq_len(runs)) {
    gc()
    times[r] <- system.time(result <- both())[["elapsed"]] * 1000
    rm(result)
  }
  # Memory of one pair of calls: the process's peak resident memory beyond
  # what it held before, against the size of the results.
  gc()
  reset_peak()
  resident <- status_mb("VmRSS")
  result <- both()
  growth <- status_mb("VmHWM") - resident
  results_mb <- as.numeric(object.size(result)) / 2^20
  rows[[length(rows) + 1L]] <- data.frame(
    K = K, library_ms = as.numeric(library_line[2]), r_ms = stats::median(times),
    ratio = stats::median(times) / as.numeric(library_line[2]),
    phi_mb = n * K * 8 / 2^20, results_mb = results_mb, peak_growth_mb = growth,
    extra_mb = growth - results_mb, library_work_mb = as.numeric(library_line[3]))
  rm(result, phi)
}
table <- do.call(rbind, rows)
print(format(table, digits = 3), row.names = FALSE)
