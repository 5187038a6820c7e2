\name{predict.sarvetku_hmm}
\alias{predict.sarvetku_hmm}
\title{State probabilities or the most probable state path}
\description{
The smoothed (posterior) state probabilities of every step, or the Viterbi
path, of the data a model was fitted on or of new data under it.
}
\usage{
\method{predict}{sarvetku_hmm}(object, newdata = NULL, ntimes = NULL,
        type = c("posterior", "viterbi"), ...)
}
\arguments{
  \item{object}{a model from \code{\link{hmm_fit}}.}
  \item{newdata}{observations in the form \code{hmm_fit} takes; \code{NULL}
    for the fitted data.}
  \item{ntimes}{lengths of the sequences in \code{newdata} (\code{NULL}: one
    sequence; for the fitted data, its own sequences).}
  \item{type}{\code{"posterior"} or \code{"viterbi"}.}
  \item{...}{not used.}
}
\details{
The Viterbi path is computed in log space; among equally probable
predecessors and final states the lower state wins. A time series in gives
a time series out when it holds one sequence.
}
\value{
\code{"posterior"}: an n x K matrix with columns \code{S1} to \code{SK}.
\code{"viterbi"}: an integer vector of states 1 to K, with attribute
\code{log_probability}, each sequence's joint log-probability of its path
and observations.
}
\examples{
fit <- hmm_fit(Nile, 2, starts = 3)
round(window(predict(fit), 1895, 1902), 3)
table(predict(fit, type = "viterbi"))
predict(fit, newdata = c(1200, 1150, 700, NA, 720), type = "viterbi")
}
