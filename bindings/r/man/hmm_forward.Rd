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
hmm_forward(phi, init, transitions, param_b = NULL, check = TRUE,
            log_phi = NULL)
hmm_neutral_param_b(init, transitions)
}
\arguments{
  \item{phi}{n x K numeric matrix of emission weights: \code{phi[t, k]} is the
    weight of step t under state k; n >= 1, K >= 1. A double matrix is read
    where it lies, without a copy. Leave it out when giving \code{log_phi}.}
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
  \item{log_phi}{instead of \code{phi}: the n x K log emission weights
    (log-densities). Each step is rescaled by its largest log weight
    \eqn{m_t}: the weights run are \code{exp(log_phi - m_t)}, as the
    modelling layer forms them, so log-densities far below -745 (where
    \code{exp} underflows to 0) work, and the log-likelihoods add the
    \eqn{m_t} back. \code{-Inf} is a weight of 0; NA, NaN, \code{+Inf} and a
    step that is \code{-Inf} under every state are refused. The rescaled
    weights are the one n x K array allocated besides the results.}
  \item{check}{when \code{TRUE} (the default), \code{init} and
    \code{transitions} are checked first, in O(K^2): every value finite and
    >= 0, \code{init} and every row of \code{transitions} summing to 1
    within 1e-9 (the error says when the columns sum to 1 instead, the sign
    of a matrix given as [to, from]). \code{FALSE} skips these checks.}
}
\details{
The n x K matrices are not scanned: NA, NaN and infinite weights are passed
to the library as they are, and the library defines what they give. The
caller's objects are never changed; only the results are allocated.

The results keep the labels of the input: the rows of \code{filtered} are
named by the rows of \code{phi}, its columns by the state names (the
column names of \code{phi}, else the names of \code{init}, else the
dimnames of \code{transitions}), and when \code{phi} is a time series
(\code{ts}) so are \code{filtered}, \code{inv_scale} and \code{inv_scale_b}.
}
\value{
A list with
  \item{filtered}{n x K matrix of filtered state probabilities.}
  \item{inv_scale}{the n reciprocal normalisers under \code{init} and \code{transitions}.}
  \item{inv_scale_b}{the n reciprocal normalisers under \code{param_b}.}
  \item{init_b}{\code{exp(param_b[1, ])}.}
  \item{transitions_b}{K x K matrix \code{exp(param_b[2:(K + 1), ])}.}
  \item{log_likelihood}{\code{-sum(log(inv_scale))}, the sum running in ascending order from +0.0 in double precision (not \code{sum}'s long double), as in every Sarvetku front end; with \code{log_phi} the sum, in the same order, of \eqn{m_t} \code{- log(inv_scale[t])}. \code{inv_scale} is then that of the rescaled weights.}
  \item{log_likelihood_b}{\code{-sum(log(inv_scale_b))}, summed likewise.}
\code{hmm_neutral_param_b} returns the (K + 5) x K matrix described above.
}
\seealso{\code{\link{hmm_backward}}; \code{\link{hmm_fit}} forms the
weights itself from an emission family and fits the model.}
\examples{
phi <- matrix(c(0.2, 0.5, 0.3, 0.4, 0.1, 0.3), 3, 2)
transitions <- matrix(c(0.9, 0.2, 0.1, 0.8), 2, 2)
f <- hmm_forward(phi, c(0.5, 0.5), transitions)
f$log_likelihood
hmm_backward(f$filtered, transitions)$smoothed
hmm_neutral_param_b(c(0.5, 0.5), transitions)

# Log-densities far below exp's range: the weights underflow, log_phi works.
log_phi <- log(phi) - 2000
hmm_forward(exp(log_phi), c(0.5, 0.5), transitions)$log_likelihood
hmm_forward(log_phi = log_phi, init = c(0.5, 0.5), transitions = transitions)$log_likelihood

# A matrix given as [to, from] is refused with a hint.
try(hmm_forward(phi, c(0.5, 0.5), t(matrix(c(0.9, 0.3, 0.1, 0.7), 2, 2))))

# State names and time series attributes are kept.
flow <- Nile
weights <- ts(cbind(high = dnorm(flow, 1100, 150), low = dnorm(flow, 850, 120)),
              start = 1871)
f <- hmm_forward(weights, c(0.5, 0.5), matrix(c(0.97, 0.05, 0.03, 0.95), 2, 2))
window(f$filtered, 1895, 1900)
}
