# Argument checks shared by the entries: each names the argument, its shape
# and the shape expected. The chain's values are checked in O(K^2); the n x K
# matrices are not scanned: NA, NaN and infinities there pass through to the
# library, which defines what they give.

shape_of <- function(x) {
  if (is.null(dim(x))) sprintf("a vector of length %d", length(x))
  else sprintf("an array of dim (%s)", paste(dim(x), collapse = ", "))
}

check_numeric <- function(x, name) {
  if (!(is.numeric(x) || is.logical(x))) {
    stop(sprintf("`%s` must be numeric, got %s", name, class(x)[1]), call. = FALSE)
  }
}

check_matrix <- function(x, name, rows, cols, words) {
  check_numeric(x, name)
  if (!is.matrix(x)) {
    stop(sprintf("`%s` must be a %s matrix, got %s", name, words, shape_of(x)), call. = FALSE)
  }
  if ((!is.na(rows) && nrow(x) != rows) || (!is.na(cols) && ncol(x) != cols)) {
    stop(sprintf("`%s` must be a %s matrix (%s x %s), got %s", name, words,
                 if (is.na(rows)) "any" else rows, if (is.na(cols)) "any" else cols,
                 shape_of(x)), call. = FALSE)
  }
}

check_steps <- function(x, name) {
  if (nrow(x) < 1L) {
    stop(sprintf("`%s` must have at least one row (n >= 1), got %s", name, shape_of(x)),
         call. = FALSE)
  }
}

check_vector <- function(x, name, length_expected) {
  check_numeric(x, name)
  if (!is.null(dim(x)) && length(dim(x)) != 1L || length(x) != length_expected) {
    stop(sprintf("`%s` must be a vector of length K = %d, got %s", name, length_expected,
                 shape_of(x)), call. = FALSE)
  }
}

check_states <- function(x, name) {
  if (ncol(x) < 1L) {
    stop(sprintf("`%s` must have at least one column (K >= 1), got %s", name, shape_of(x)),
         call. = FALSE)
  }
}

# O(K^2) checks of a chain's values: what the recursions would otherwise turn
# into a silent wrong answer.
check_probabilities <- function(x, name) {
  bad <- which(!is.finite(x) | x < 0)
  if (length(bad)) {
    at <- if (is.matrix(x)) {
      sprintf("[%s]", paste(arrayInd(bad[1], dim(x)), collapse = ", "))
    } else {
      sprintf("[%d]", bad[1])
    }
    stop(sprintf("`%s` must be finite and >= 0, but `%s%s` is %s", name, name, at,
                 format(x[bad[1]])), call. = FALSE)
  }
}

sums_to_one <- function(sums) abs(sums - 1) <= 1e-9

check_init <- function(init) {
  check_probabilities(init, "init")
  total <- sum(init)
  if (!sums_to_one(total)) {
    stop(sprintf("`init` must sum to 1 within 1e-9, but sums to %.17g", total), call. = FALSE)
  }
}

check_transitions <- function(transitions) {
  check_probabilities(transitions, "transitions")
  sums <- rowSums(transitions)
  off <- which(!sums_to_one(sums))
  if (length(off)) {
    hint <- if (all(sums_to_one(colSums(transitions)))) {
      "; its columns sum to 1: transitions[i, j] is the move from state i to state j, so pass t(transitions)"
    } else ""
    stop(sprintf("every row of `transitions` must sum to 1 within 1e-9, but row %d sums to %.17g%s",
                 off[1], sums[off[1]], hint), call. = FALSE)
  }
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE", name), call. = FALSE)
  }
}

# A double matrix or vector as the C routines read it, keeping its shape.
as_doubles <- function(x) {
  if (is.double(x)) x else { storage.mode(x) <- "double"; x }
}
