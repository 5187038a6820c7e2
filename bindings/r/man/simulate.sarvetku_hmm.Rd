\name{simulate.sarvetku_hmm}
\alias{simulate.sarvetku_hmm}
\title{Draw sequences from a fitted model}
\description{
Draws state paths and observations from a fitted hidden Markov model with
the modelling layer's own generator (xoshiro256**), so that a seed gives the
same draws on every platform and in the \command{sarvetku simulate} tool.
}
\usage{
\method{simulate}{sarvetku_hmm}(object, nsim = 1, seed = NULL, ntimes = NULL, ...)
}
\arguments{
  \item{object}{a model from \code{\link{hmm_fit}}.}
  \item{nsim}{number of simulations; each draws sequences of the lengths
    \code{ntimes}.}
  \item{seed}{a whole number from 0 to 2^53; \code{NULL} draws one from R's
    generator, so that \code{set.seed} repeats a run.}
  \item{ntimes}{lengths of the sequences of one simulation; \code{NULL}: those of
    the fitted data.}
  \item{...}{not used.}
}
\value{
A data.frame with columns \code{sim}, \code{sequence} (numbered across the
simulations), \code{step}, \code{state} (a factor of the state names) and
the observations under the fitted column names (categorical: a factor of
the symbols), with attribute \code{seed}.
}
\examples{
fit <- hmm_fit(discoveries, 2, "poisson", starts = 3)
draws <- simulate(fit, nsim = 2, seed = 7)
head(draws)
tapply(draws$discoveries, draws$state, mean)
}
