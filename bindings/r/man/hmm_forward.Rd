\name{hmm_forward}
\alias{hmm_forward}
\alias{hmm_neutral_param_b}
\title{Forward pass of a hidden Markov model}
\description{
Filtered state probabilities and the reciprocal normalisers of the
likelihood of a K-state hidden Markov model observed over n steps, computed
by the Sarvetku library's \code{Forward} entry with fixed IEEE double
arithmetic.
}
\usage{
hmm_forward(phi, init, transitions, param_b = NULL)
hmm_neutral_param_b(init, transitions)
}
\arguments{
  \item{phi}{n x K numeric matrix of emission weights: \code{phi[t, k]} is the
    weight of step t under state k; n >= 1.}
  \item{init}{numeric vector of length K, the initial state distribution.}
  \item{transitions}{K x K numeric matrix; \code{transitions[i, j]} is the
    probability of moving from state i to state j.}
  \item{param_b}{P x K numeric matrix of log-form parameters, P >= max(4, K + 1):
    row 1 the log initial weights, rows 2 to K + 1 the log transitions (row
    1 + i out of state i), and the last four rows the factors D, Q, C and L.
    When \code{NULL}, \code{hmm_neutral_param_b(init, transitions)} is used,
    whose factor rows (D = 1, Q = C = L = 0) leave every emission weight as
    it is, so that \code{inv_scale_b} is \code{inv_scale} up to the rounding
    of \code{exp(log(.))}.}
}
\details{
NA, NaN and infinite values are passed to the library as they are
(\code{NAOK = TRUE}); the library defines what they give. The caller's
objects are never changed.
}
\value{
A list with
  \item{filtered}{n x K matrix of filtered state probabilities.}
  \item{inv_scale}{the n reciprocal normalisers under \code{init} and \code{transitions}.}
  \item{inv_scale_b}{the n reciprocal normalisers under \code{param_b}.}
  \item{init_b}{\code{exp(param_b[1, ])}.}
  \item{transitions_b}{K x K matrix \code{exp(param_b[2:(K + 1), ])}.}
  \item{log_likelihood}{\code{-sum(log(inv_scale))}, the sum running in ascending order from +0.0 in double precision (not \code{sum}'s long double), as in every Sarvetku front end.}
  \item{log_likelihood_b}{\code{-sum(log(inv_scale_b))}, summed likewise.}
\code{hmm_neutral_param_b} returns the (K + 5) x K matrix described above.
}
\seealso{\code{\link{hmm_backward}}}
\examples{
phi <- matrix(c(0.2, 0.5, 0.3, 0.4, 0.1, 0.3), 3, 2)
transitions <- matrix(c(0.9, 0.2, 0.1, 0.8), 2, 2)
f <- hmm_forward(phi, c(0.5, 0.5), transitions)
f$log_likelihood
hmm_backward(f$filtered, transitions)$smoothed
}
