\name{summary.sarvetku_hmm}
\alias{summary.sarvetku_hmm}
\alias{print.summary.sarvetku_hmm}
\alias{print.sarvetku_hmm}
\alias{logLik.sarvetku_hmm}
\alias{nobs.sarvetku_hmm}
\alias{coef.sarvetku_hmm}
\title{Print, summarise and take the parameters of a fitted model}
\description{
The printed model, its summary, its log-likelihood (with the free
parameters as degrees of freedom and the observed steps as \code{nobs}, so
that \code{AIC} and \code{BIC} work) and its parameters as one named vector.
}
\usage{
\method{print}{sarvetku_hmm}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{sarvetku_hmm}(object, ...)
\method{print}{summary.sarvetku_hmm}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{logLik}{sarvetku_hmm}(object, newdata = NULL, ntimes = NULL, ...)
\method{nobs}{sarvetku_hmm}(object, ...)
\method{coef}{sarvetku_hmm}(object, ...)
}
\arguments{
  \item{x, object}{a model from \code{\link{hmm_fit}}, or its summary.}
  \item{digits}{significant digits printed.}
  \item{newdata, ntimes}{observations (in the form \code{hmm_fit} takes)
    and their sequence lengths: \code{logLik} then gives their
    log-likelihood under the fitted model, each sequence's in attribute
    \code{sequences}. \code{NULL}: the fit's own log-likelihood.}
  \item{...}{not used.}
}
\value{
\code{summary}: an object of class \code{summary.sarvetku_hmm} with the
model, its parameters, a table of the emission parameters (one row per
state), the EM iterations and convergence, and the log-likelihood, degrees
of freedom, observations, AIC and BIC. \code{logLik}: a \code{"logLik"}
object (of the fitted data, or of \code{newdata}). \code{coef}: the initial probabilities (\code{init.S1}, ...),
transitions (\code{trans.S1->S2}, ...) and emission parameters
(\code{mean.S1}, \code{sd.S1}, \code{rate.S1}, \code{cov.S1.a.b},
\code{prob.S1.symbol}, ...) as one named numeric vector. The printed
methods return their argument invisibly.
}
\examples{
fit <- hmm_fit(discoveries, 2, "poisson", starts = 3)
fit
summary(fit)
logLik(fit)
logLik(fit, newdata = c(3, 5, NA, 8))
BIC(fit)
coef(fit)
}
