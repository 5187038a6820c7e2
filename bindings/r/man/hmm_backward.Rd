\name{hmm_backward}
\alias{hmm_backward}
\title{Backward pass of a hidden Markov model}
\description{
Smoothed and one-step predicted state probabilities from the filtered
probabilities of \code{\link{hmm_forward}}, computed by the Sarvetku
library's \code{Backward} entry.
}
\usage{
hmm_backward(filtered, transitions, check = TRUE)
}
\arguments{
  \item{filtered}{n x K numeric matrix of filtered probabilities, n >= 1.}
  \item{transitions}{K x K numeric matrix; \code{transitions[i, j]} is the
    probability of moving from state i to state j.}
  \item{check}{when \code{TRUE} (the default), \code{transitions} is
    checked first, in O(K^2): every value finite and >= 0, every row
    summing to 1 within 1e-9 (the error says when the columns sum to 1 instead, the sign
    of a matrix given as [to, from]). \code{FALSE} skips these checks.}
}
\details{
A smoothing term 0 / 0, from a state that can be neither reached nor left,
adds nothing, so transition matrices with structural zeros give finite
smoothed probabilities. The caller's objects are never changed; only the
results are allocated, and they keep the row and state names and the time
series attributes of \code{filtered}.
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
