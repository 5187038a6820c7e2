\name{hmm_to_json}
\alias{hmm_to_json}
\alias{hmm_from_json}
\title{Write or read a model in the sarvetku tool's model file}
\description{
\code{hmm_to_json} writes a fitted model as the JSON model file that
\command{sarvetku fit} writes and \command{sarvetku decode}, \command{smooth}
and \command{simulate} read (and Python's \code{sarvetku.HMM.to_json} and
\code{from_json}); \code{hmm_from_json} reads such a file into a
\code{sarvetku_hmm}. Numbers are written with 17 significant digits and read
with C's \code{strtod}, so a model moves between R, Python and the tool with
every bit of its parameters kept.
}
\usage{
hmm_to_json(model, path)
hmm_from_json(path)
}
\arguments{
  \item{model}{a model from \code{\link{hmm_fit}} or \code{hmm_from_json}.}
  \item{path}{the file to write (replaced as a whole: written beside it,
    then renamed over it) or to read.}
}
\details{
The file holds \code{"init"}, \code{"transitions"} (row i: the moves out of
state i), \code{"emission"} (the family and its parameters; for the
categorical family its \code{"symbols"}) and a \code{"fit"} block: the
fitted columns, log-likelihood, iterations, AIC, BIC, observation counts
and the fit's options. A model read from a file keeps its \code{"fit"}
block and writes it back as it was. Its \code{logLik}, \code{AIC} and
\code{BIC} are those of the block (\code{NA} without one). It holds no data:
\code{predict} and \code{logLik} of new data need \code{newdata}, and
\code{simulate} needs \code{ntimes} unless the block names one sequence.
The model's values are checked by the modelling layer as it is read. A
file of emission weights (\code{"param_b"}) is the tool's own and is
refused.
}
\value{
\code{hmm_to_json}: \code{path}, invisibly. \code{hmm_from_json}: a
\code{sarvetku_hmm}. Errors name the file and the field, e.g.
\code{model.json: emission.sd: expected an array of 2}.
}
\examples{
fit <- hmm_fit(Nile, 2, starts = 3)
path <- tempfile(fileext = ".json")
hmm_to_json(fit, path)
model <- hmm_from_json(path)
identical(sprintf("\%a", model$layout$params), sprintf("\%a", fit$layout$params))
predict(model, newdata = Nile, type = "viterbi")
logLik(model)
unlink(path)
}
