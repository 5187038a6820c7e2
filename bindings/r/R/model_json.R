# The sarvetku tool's model file (`sarvetku fit` writes it; decode, smooth
# and simulate read it) from and to a sarvetku_hmm:
# {"init": [K], "transitions": [K rows of K], "emission": {...}, "fit": {...}}.
# Numbers are written with 17 significant digits by C's printf, which read
# back as the same double; the file is parsed by jsonlite, whose numbers go
# through C's strtod, so a model moves between the tool, Python and R bit
# for bit (R's own as.numeric may miss the last bit of a long decimal).

hmm_to_json <- function(model, path) {
  if (!inherits(model, "sarvetku_hmm")) {
    stop("`model` must be a sarvetku_hmm (from hmm_fit or hmm_from_json)", call. = FALSE)
  }
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    stop("`path` must be one file name", call. = FALSE)
  }
  flat <- model$layout
  document <- list(init = as.list(flat$init),
                   transitions = json_rows(flat$transitions, model$K),
                   emission = emission_document(model))
  fit <- fit_document(model)
  if (!is.null(fit)) document$fit <- fit
  text <- paste0(json_text(document, ""), "\n")
  # Written beside the target and renamed over it, so a failed write leaves
  # the old file as it was.
  temporary <- sprintf("%s.tmp-%d", path, Sys.getpid())
  on.exit(if (file.exists(temporary)) unlink(temporary))
  connection <- file(temporary, "wb")
  written <- tryCatch({
    writeChar(text, connection, eos = NULL, useBytes = TRUE)
    TRUE
  }, finally = close(connection))
  if (!isTRUE(written) || !file.rename(temporary, path)) {
    stop(sprintf("could not write `%s`", path), call. = FALSE)
  }
  invisible(path)
}

hmm_from_json <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !file.exists(path)) {
    stop("`path` must name an existing model file", call. = FALSE)
  }
  text <- paste(readLines(path, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  document <- tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE),
                       error = function(e) {
                         stop(sprintf("%s: invalid JSON: %s", path, conditionMessage(e)),
                              call. = FALSE)
                       })
  fail <- function(field, what) stop(sprintf("%s: %s: %s", path, field, what), call. = FALSE)
  if (!is.list(document) || is.null(names(document))) fail("model", "expected a JSON object")
  if (!is.null(document$param_b)) {
    fail("param_b", "a model of emission weights is the tool's own; R reads emission models")
  }
  init <- document$init
  if (!is.list(init) || length(init) < 1L || length(init) > 65535L) {
    fail("init", "expected an array of 1 to 65535 numbers (one per state)")
  }
  K <- length(init)
  init <- json_numbers(init, "init", K, fail)
  transitions <- json_numbers(document$transitions, "transitions", c(K, K), fail)
  emission <- document$emission
  if (!is.list(emission) || is.null(names(emission))) {
    fail("emission", "missing: a model needs an emission model")
  }
  e <- read_emission(emission, K, fail)
  fit <- document$fit
  if (!is.null(fit) && (!is.list(fit) || (length(fit) && is.null(names(fit))))) {
    fail("fit", "expected an object")
  }
  columns <- unlist(fit$columns)
  if (!is.null(fit$columns) && (!is.character(columns) || length(columns) != length(fit$columns))) {
    fail("fit.columns", "expected an array of strings")
  }
  D <- e$D
  width <- if (e$family == "categorical") 1L else D
  if (length(columns) != width) {
    columns <- if (width == 1L) "y" else paste0("x", seq_len(width) - 1L)
  }
  model <- structure(list(
    family = e$family, covariance = e$covariance, layer_family = e$layer_family,
    K = as.integer(K), D = as.integer(D), states = paste0("S", seq_len(K)), columns = columns,
    symbols = e$symbols, layout = list(init = init, transitions = transitions, params = e$params)),
    class = "sarvetku_hmm")
  model <- with_parameters(model)
  check_with_layer(model, fail)
  number <- function(key) if (is.numeric(fit[[key]]) && length(fit[[key]]) == 1L) fit[[key]] else NA
  model$log_likelihood <- as.double(number("log_likelihood"))
  model$n_params <- as.integer(number("n_params"))
  model$n_obs <- as.double(number("n_obs"))
  model$aic <- as.double(number("aic"))
  model$bic <- as.double(number("bic"))
  model$iterations <- as.integer(number("iterations"))
  model$converged <- if (is.logical(fit$converged)) fit$converged else NA
  model$best_start <- as.integer(number("best_start"))
  model$ntimes <- if (identical(number("sequences"), 1L) && !is.na(number("n"))) {
    as.integer(number("n"))
  }
  model$fit_block <- fit
  model$call <- match.call()
  model
}

# The layer's own checks of a model (probabilities, variances, rates), run on
# one missing step, which weighs 1 under every state.
check_with_layer <- function(model, fail) {
  m <- layer_model(model)
  missing <- rep(NaN, if (model$family == "categorical") 1L else model$D)
  tryCatch(.Call(sarvetku_log_likelihood_call, m$family, m$K, m$D, m$init, m$transitions,
                 m$params, missing, 1L),
           error = function(e) fail("model", conditionMessage(e)))
  invisible()
}

# ---- writing -------------------------------------------------------------

emission_document <- function(model) {
  K <- model$K
  D <- model$D
  p <- model$layout$params
  means <- function() json_rows(p[seq_len(K * D)], D)
  switch(model$layer_family,
    gaussian = list(family = "gaussian", mean = as.list(p[seq_len(K)]),
                    sd = as.list(p[K + seq_len(K)])),
    poisson = list(family = "poisson", rate = as.list(p)),
    mvgaussian = list(family = "mvgaussian", covariance = "full", mean = means(),
                      cov = lapply(seq_len(K), function(k) {
                        json_rows(p[K * D + (k - 1L) * D * D + seq_len(D * D)], D)
                      })),
    mvgaussian_diag = list(family = "mvgaussian", covariance = "diag", mean = means(),
                           var = json_rows(p[-seq_len(K * D)], D)),
    categorical = list(family = "categorical", symbols = as.list(model$symbols),
                       prob = json_rows(p, D)))
}

# The "fit" block: the one read from a file as it stood, else that of hmm_fit.
fit_document <- function(model) {
  if (!is.null(model$fit_block)) return(model$fit_block)
  if (is.null(model$data)) return(list(columns = as.list(model$columns)))
  o <- model$options
  options <- list(data = NULL, states = as.character(model$K), family = model$family,
                  starts = o$starts, seed = o$seed, tol = o$tol, max_iter = o$max_iter)
  if (model$family == "mvgaussian") options$covariance <- model$covariance
  options$var_floor <- if (is.null(o$var_floor)) "default" else o$var_floor
  block <- list(columns = as.list(model$columns), log_likelihood = model$log_likelihood,
                iterations = model$iterations, converged = model$converged,
                best_start = model$best_start, n_params = model$n_params, n_obs = model$n_obs,
                n = model$data$n, sequences = length(model$ntimes), aic = model$aic,
                bic = model$bic, options = options)
  if (!is.null(model$fell)) {
    block$log_likelihood_fell <- list(iteration = model$fell$at, by = model$fell$by)
  }
  block
}

json_rows <- function(values, width) {
  lapply(seq_len(length(values) %/% width), function(i) as.list(values[(i - 1L) * width + seq_len(width)]))
}

# JSON text of nested lists: a named list is an object, an unnamed one an
# array, a length-one vector a value; arrays of values stay on one line.
json_text <- function(x, indent) {
  if (is.null(x)) return("null")
  if (is.list(x)) {
    if (!length(x)) return(if (is.null(names(x))) "[]" else "{}")
    inner <- paste0(indent, "  ")
    values <- vapply(x, json_text, "", indent = inner)
    if (is.null(names(x))) {
      flat <- !any(vapply(x, is.list, NA))
      if (flat) return(paste0("[", paste(values, collapse = ", "), "]"))
      return(paste0("[\n", inner, paste(values, collapse = paste0(",\n", inner)), "\n", indent, "]"))
    }
    fields <- paste0(vapply(names(x), json_string, ""), ": ", values)
    return(paste0("{\n", inner, paste(fields, collapse = paste0(",\n", inner)), "\n", indent, "}"))
  }
  if (length(x) != 1L) return(json_text(as.list(x), indent))
  if (is.character(x)) return(json_string(x))
  if (is.logical(x)) return(if (is.na(x)) "null" else if (x) "true" else "false")
  if (is.integer(x)) return(if (is.na(x)) "null" else sprintf("%d", x))
  if (!is.finite(x)) stop(sprintf("a model value is %s, which a model file cannot hold", x), call. = FALSE)
  # "-0" would be read back as the integer 0: the sign needs the decimal point.
  if (x == 0 && 1 / x < 0) "-0.0" else sprintf("%.17g", x)
}

json_string <- function(text) {
  text <- enc2utf8(text)
  text <- gsub("\\", "\\\\", text, fixed = TRUE)
  text <- gsub("\"", "\\\"", text, fixed = TRUE)
  codes <- utf8ToInt(text)
  if (any(codes < 32L)) {
    text <- paste(vapply(codes, function(code) {
      if (code < 32L) sprintf("\\u%04x", code) else intToUtf8(code)
    }, ""), collapse = "")
  }
  paste0("\"", text, "\"")
}

# ---- reading -------------------------------------------------------------

# The nested arrays of `shape` at `value`, flat in row-major order, as doubles.
json_numbers <- function(value, field, shape, fail) {
  out <- double(prod(shape))
  at <- 0L
  walk <- function(item, name, level) {
    if (level > length(shape)) {
      if (!(is.numeric(item) && length(item) == 1L)) {
        fail(name, "expected a number")
      }
      at <<- at + 1L
      out[at] <<- as.double(item)
      return(invisible())
    }
    if (!is.list(item) || !is.null(names(item)) || length(item) != shape[level]) {
      fail(name, sprintf("expected an array of %d", shape[level]))
    }
    for (i in seq_along(item)) walk(item[[i]], sprintf("%s[%d]", name, i - 1L), level + 1L)
  }
  walk(value, field, 1L)
  out
}

row_width <- function(value, name, fail) {
  if (!is.list(value) || !length(value) || !is.list(value[[1]]) || !length(value[[1]])) {
    fail(name, "expected an array of rows of numbers")
  }
  length(value[[1]])
}

read_emission <- function(emission, K, fail) {
  family <- emission$family
  field <- function(key) {
    if (is.null(emission[[key]])) fail(paste0("emission.", key), "missing")
    emission[[key]]
  }
  numbers <- function(key, shape) json_numbers(field(key), paste0("emission.", key), shape, fail)
  one <- function(family, layer_family = family, D = 1L, params, covariance = NULL,
                  symbols = NULL) {
    list(family = family, layer_family = layer_family, D = D, params = params,
         covariance = covariance, symbols = symbols)
  }
  if (identical(family, "gaussian")) {
    return(one("gaussian", params = c(numbers("mean", K), numbers("sd", K))))
  }
  if (identical(family, "poisson")) return(one("poisson", params = numbers("rate", K)))
  if (identical(family, "mvgaussian")) {
    D <- row_width(field("mean"), "emission.mean", fail)
    covariance <- if (is.null(emission$covariance)) "full" else emission$covariance
    if (!identical(covariance, "full") && !identical(covariance, "diag")) {
      fail("emission.covariance", "expected \"full\" or \"diag\"")
    }
    means <- numbers("mean", c(K, D))
    if (covariance == "diag") {
      return(one("mvgaussian", "mvgaussian_diag", D, c(means, numbers("var", c(K, D))), "diag"))
    }
    return(one("mvgaussian", "mvgaussian", D, c(means, numbers("cov", c(K, D, D))), "full"))
  }
  if (identical(family, "categorical")) {
    M <- row_width(field("prob"), "emission.prob", fail)
    params <- numbers("prob", c(K, M))
    texts <- emission$symbols
    symbols <- if (is.null(texts)) as.character(seq_len(M) - 1L) else unlist(texts)
    if (!is.character(symbols) || (!is.null(texts) && length(symbols) != length(texts))) {
      fail("emission.symbols", "expected an array of strings")
    }
    if (length(symbols) != M) {
      fail("emission.symbols", sprintf("expected %d symbols, one per column of prob", M))
    }
    return(one("categorical", D = M, params = params, symbols = symbols))
  }
  fail("emission.family", "expected \"gaussian\", \"poisson\", \"mvgaussian\" or \"categorical\"")
}
