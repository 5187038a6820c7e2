# Argument checks shared by the entries: each names the argument, its shape
# and the shape expected. Values are not checked: NA, NaN and infinities pass
# through to the library, which defines what they give.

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
