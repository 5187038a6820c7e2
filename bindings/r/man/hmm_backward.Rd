\name{hmm_backward}
\alias{hmm_backward}
\title{Backward pass of a hidden Markov model}
\description{
Smoothed and one-step predicted state probabilities from the filtered
probabilities of \code{\link{hmm_forward}}, computed by the Sarvetku
library's \code{Backward} entry.
}
\usage{
hmm_backward(filtered, transitions)
}
\arguments{
  \item{filtered}{n x K numeric matrix of filtered probabilities, n >= 1.}
  \item{transitions}{K x K numeric matrix; \code{transitions[i, j]} is the
    probability of moving from state i to state j.}
}
\details{
A smoothing term 0 / 0, from a state that can be neither reached nor left,
adds nothing, so transition matrices with structural zeros give finite
smoothed probabilities. The caller's objects are never changed.
}
\value{
A list with
  \item{smoothed}{n x K matrix of smoothed state probabilities.}
  \item{predicted}{n x K matrix of one-step predictions; row 1 has no
    prediction and is zero.}
}
\seealso{\code{\link{hmm_forward}}}
\examples{
filtered <- matrix(c(0.5, 0.25, 0.5, 0.75), 2, 2)
hmm_backward(filtered, matrix(c(0.75, 0.5, 0.25, 0.5), 2, 2))
}
