# The fitted series with the Viterbi states as shaded bands behind it, and
# below it the posterior state probabilities stacked to 1, in base graphics.

plot.sarvetku_hmm <- function(x, which = 1L, col = NULL, main = NULL, ...) {
  data <- x$data
  K <- x$K
  col <- col %||% hcl.colors(K, "Dark 3")
  posterior <- predict(x, type = "posterior")
  path <- predict(x, type = "viterbi")
  time <- if (!is.null(data$tsp)) seq(data$tsp[1], by = 1 / data$tsp[3], length.out = data$n)
          else seq_len(data$n)
  series <- if (x$family == "categorical") data$x + 1 else
    matrix(data$x, ncol = x$D, byrow = TRUE)[, which]
  old <- par(mfrow = c(2, 1), mar = c(2, 4, 2, 1), oma = c(2, 0, 0, 0))
  on.exit(par(old))
  plot(time, series, type = "n", xlab = "", main = main %||% sprintf(
    "%d-state %s model of %s", K, family_label(x), x$columns[min(which, length(x$columns))]),
    ylab = if (x$family == "categorical") "symbol" else x$columns[which], ...)
  shade_states(time, as.vector(path), adjustcolor(col, alpha.f = 0.25))
  lines(time, series)
  legend("topright", legend = x$states, fill = adjustcolor(col, alpha.f = 0.25), bty = "n",
         horiz = TRUE, cex = 0.8)
  stacked_bands(time, matrix(as.vector(posterior), ncol = K), col)
  mtext(if (!is.null(data$tsp)) "time" else "step", side = 1, outer = TRUE, line = 0.5)
  invisible(x)
}

# A rectangle behind each run of one state of the path.
shade_states <- function(time, path, col) {
  n <- length(path)
  half <- if (n > 1L) (time[2] - time[1]) / 2 else 0.5
  starts <- which(c(TRUE, path[-1] != path[-n]))
  ends <- c(starts[-1] - 1L, n)
  limits <- par("usr")
  rect(time[starts] - half, limits[3], time[ends] + half, limits[4],
       col = col[path[starts]], border = NA)
}

# The posterior probabilities of each step stacked from 0 to 1, one column
# of bars per step (so that a state held for one step shows at full height).
stacked_bands <- function(time, posterior, col) {
  plot(range(time), c(0, 1), type = "n", xlab = "", ylab = "posterior probability")
  n <- nrow(posterior)
  half <- if (n > 1L) (time[2] - time[1]) / 2 else 0.5
  below <- numeric(n)
  for (k in seq_len(ncol(posterior))) {
    above <- below + posterior[, k]
    rect(time - half, below, time + half, above, col = col[k], border = NA)
    below <- above
  }
  box()
}
