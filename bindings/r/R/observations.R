# From what a user passes as y (a vector, matrix or data.frame; NA as
# missing) to the layer's observations: rows of doubles laid out row after
# row, with the column names, symbols and time-series attributes kept for
# the results.

family_codes <- c(gaussian = 1L, poisson = 2L, mvgaussian = 3L, mvgaussian_diag = 4L,
                  categorical = 5L)

# y as an n x D matrix of values (numbers, or anything for categorical).
observation_table <- function(y, categorical) {
  if (is.data.frame(y)) {
    if (!categorical) {
      numeric <- vapply(y, function(column) is.numeric(column) || is.logical(column), TRUE)
      if (!all(numeric)) {
        stop(sprintf("`y` must have numeric columns, but column `%s` is %s",
                     names(y)[!numeric][1], class(y[[which(!numeric)[1]]])[1]), call. = FALSE)
      }
      return(list(values = as.matrix(y), rows = attr(y, "row.names"), names = names(y)))
    }
    if (ncol(y) != 1L) {
      stop(sprintf("`y` must have one column for the categorical family, got %d", ncol(y)),
           call. = FALSE)
    }
    return(list(values = y[[1]], rows = attr(y, "row.names"), names = names(y)))
  }
  if (is.matrix(y)) {
    return(list(values = y, rows = rownames(y), names = colnames(y)))
  }
  if (is.atomic(y) && is.null(dim(y)) || is.factor(y)) {
    return(list(values = y, rows = names(y), names = NULL))
  }
  stop(sprintf("`y` must be a vector, matrix or data.frame, got %s", class(y)[1]),
       call. = FALSE)
}

# Symbols numbered as the tool numbers them: a factor's levels as they stand,
# else the distinct values in sorted order (numerically when numbers).
category_symbols <- function(values) {
  if (is.factor(values)) return(levels(values))
  present <- unique(values[!is.na(values)])
  if (is.numeric(present)) as.character(sort(present)) else sort(as.character(present),
                                                                 method = "radix")
}

category_codes <- function(values, symbols) {
  text <- as.character(values)
  codes <- match(text, symbols) - 1
  unknown <- which(is.na(codes) & !is.na(values))
  if (length(unknown)) {
    stop(sprintf("`y` row %d holds the symbol \"%s\", which the model does not know (%s)",
                 unknown[1], text[unknown[1]], paste(symbols, collapse = ", ")), call. = FALSE)
  }
  codes[is.na(codes)] <- NaN
  codes
}

# The observations of y for `family` (a name of family_codes). symbols:
# the categorical family's symbols, NULL to take them from y.
prepare_observations <- function(y, family, symbols = NULL) {
  categorical <- family == "categorical"
  table <- observation_table(y, categorical)
  values <- table$values
  if (categorical) {
    if (is.matrix(values)) {
      if (ncol(values) != 1L) {
        stop(sprintf("`y` must have one column for the categorical family, got %d",
                     ncol(values)), call. = FALSE)
      }
      values <- values[, 1]
    }
    if (is.null(symbols)) symbols <- category_symbols(values)
    if (length(symbols) < 1L) stop("`y` holds no symbol: every value is NA", call. = FALSE)
    x <- category_codes(values, symbols)
    columns <- table$names %||% "y"
    D <- length(symbols)
  } else {
    if (!(is.numeric(values) || is.logical(values))) {
      stop(sprintf("`y` must be numeric for the %s family, got %s", family, class(values)[1]),
           call. = FALSE)
    }
    values <- as.matrix(values)
    storage.mode(values) <- "double"
    D <- ncol(values)
    if (family %in% c("gaussian", "poisson") && D != 1L) {
      stop(sprintf("`y` has %d columns, but the %s family takes one (use \"mvgaussian\")",
                   D, family), call. = FALSE)
    }
    if (D < 1L) stop("`y` has no column", call. = FALSE)
    # Rows row after row, as the layer reads them; NA becomes NaN, missing.
    x <- as.vector(t(values))
    columns <- table$names %||% (if (D == 1L) "y" else paste0("y", seq_len(D)))
  }
  n <- if (categorical) length(x) else nrow(values)
  if (n < 1L) stop("`y` must have at least one observation", call. = FALSE)
  list(x = x, n = n, D = D, columns = columns, symbols = symbols,
       rows = if (is.null(table$rows) || is.integer(table$rows)) NULL else as.character(table$rows),
       tsp = if (stats::is.ts(y)) stats::tsp(y) else NULL)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# ntimes as depmixS4 takes it: the lengths of the sequences one after
# another in y; NULL for one sequence of every row.
sequence_lengths <- function(ntimes, n) {
  if (is.null(ntimes)) return(as.integer(n))
  if (!is.numeric(ntimes) || length(ntimes) < 1L || anyNA(ntimes) ||
      any(ntimes != round(ntimes)) || any(ntimes < 1)) {
    stop("`ntimes` must be a vector of whole numbers >= 1 (the length of each sequence)",
         call. = FALSE)
  }
  if (sum(ntimes) != n) {
    stop(sprintf("`ntimes` must sum to the number of observations in `y` (%d), but sums to %.0f",
                 n, sum(ntimes)), call. = FALSE)
  }
  as.integer(ntimes)
}

# Runs a call on the layer, naming y's row (1-based) in its messages instead
# of the layer's step (0-based).
on_layer <- function(expr) {
  tryCatch(expr, error = function(e) {
    message <- sub("^sarvetku_[a-z_]+: ", "", conditionMessage(e))
    step <- regmatches(message, regexec("^step ([0-9]+): (.*)$", message))[[1]]
    if (length(step)) message <- sprintf("`y` row %.0f: %s", as.numeric(step[2]) + 1, step[3])
    stop(message, call. = FALSE)
  })
}
