# The labels a caller gave, carried to the results: row names, state names
# and a time series' tsp and class.

state_names <- function(...) {
  for (names in list(...)) if (!is.null(names)) return(as.character(names))
  NULL
}

# Attributes of an n x K result shaped like `steps` (a matrix), with `states`
# as its column names.
step_attributes <- function(steps, states) {
  attrs <- list()
  rows <- rownames(steps)
  if (!is.null(rows) || !is.null(states)) attrs$dimnames <- list(rows, states)
  c(attrs, ts_attributes(steps))
}

# Attributes of a length-n result of the same steps.
vector_attributes <- function(steps) {
  attrs <- list()
  if (!is.null(rownames(steps))) attrs$names <- rownames(steps)
  if (stats::is.ts(steps)) attrs <- c(attrs, list(tsp = stats::tsp(steps), class = "ts"))
  attrs
}

ts_attributes <- function(steps) {
  if (stats::is.ts(steps)) list(tsp = stats::tsp(steps), class = class(steps)) else list()
}

state_attributes <- function(states) if (is.null(states)) list() else list(names = states)

square_attributes <- function(states) {
  if (is.null(states)) list() else list(dimnames = list(states, states))
}
