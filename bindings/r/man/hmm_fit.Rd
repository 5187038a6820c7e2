\name{hmm_fit}
\alias{hmm_fit}
\alias{sarvetku_hmm}
\title{Fit a hidden Markov model by Baum-Welch EM}
\description{
Fits a K-state hidden Markov model with Gaussian, Poisson, multivariate
Gaussian or categorical emissions to one or several sequences, by
Baum-Welch EM from several seeded starts, keeping the best. The E-step is
the Sarvetku library's \code{Forward} and \code{Backward}; the fit is the
same model, bit for bit, as \command{sarvetku fit} gives for the same data,
K, seed and options.
}
\usage{
hmm_fit(y, K, family = c("gaussian", "poisson", "mvgaussian", "categorical"),
        ntimes = NULL, starts = 10L, seed = 1, covariance = c("full", "diag"),
        tol = 1e-8, max_iter = 1000L, threads = 0L, var_floor = NULL)
}
\arguments{
  \item{y}{the observations: a numeric vector or time series (gaussian,
    poisson), a numeric matrix or data.frame of D columns (mvgaussian), or
    a vector, factor or one-column data.frame of symbols (categorical). NA
    marks a missing observation; in the mvgaussian family a row with any NA
    is missing as a whole.}
  \item{K}{number of states, from 1 to 65535.}
  \item{family}{the emission family.}
  \item{ntimes}{the lengths of the sequences that follow one another in
    \code{y}, as in depmixS4; \code{NULL} for one sequence.}
  \item{starts}{number of seeded starts; start 0 from the quantiles of the
    data, the others random.}
  \item{seed}{seed of the random starts, a whole number from 0 to 2^53.}
  \item{covariance}{mvgaussian: a full or a diagonal covariance matrix per state.}
  \item{tol}{EM stops when the log-likelihood rises by less than this.}
  \item{max_iter}{at most this many EM iterations per start.}
  \item{threads}{threads for the starts and sequences; 0 uses every core.
    The result is the same bits for any number.}
  \item{var_floor}{floor of the variances (and of Poisson rates);
    \code{NULL}: 1e-6 times the data's variance per column (rates: 1e-6
    times the mean).}
}
\details{
Poisson observations must be whole numbers >= 0 and infinite values are
refused; the error names the row of \code{y}. Categorical symbols are
numbered as the tool numbers them: a factor's levels in their order, else
the distinct values sorted (numerically when they are numbers). A warning
says when EM stopped at \code{max_iter} before reaching \code{tol}, and when
the log-likelihood fell between two iterations (a fault: the model before
the fall is returned).

States are named \code{S1} to \code{SK} in the order the fit gives them.
}
\value{
An object of class \code{sarvetku_hmm}, a list with
  \item{init}{the initial probabilities.}
  \item{transitions}{the K x K transition matrix, from row to column.}
  \item{emission}{the emission parameters: \code{mean} and \code{sd}
    (gaussian); \code{rate} (poisson); \code{mean} (K x D) and \code{cov}
    (D x D x K) or \code{var} (K x D) (mvgaussian); \code{prob} (K x M)
    (categorical).}
  \item{log_likelihood, aic, bic, n_params, n_obs}{the fit's log-likelihood,
    information criteria, free parameters and observed steps.}
  \item{iterations, converged, best_start, history}{EM's iterations and
    whether it converged for the best start, which start that was, and its
    log-likelihood before each iteration and after the last.}
  \item{layout}{the fitted doubles as the modelling layer holds them.}
and the data, the sequence lengths (\code{ntimes}) and the call. Methods:
\code{print}, \code{summary}, \code{logLik} (so \code{AIC} and \code{BIC}
work), \code{nobs}, \code{coef}, \code{\link[=predict.sarvetku_hmm]{predict}},
\code{\link[=simulate.sarvetku_hmm]{simulate}} and
\code{\link[=plot.sarvetku_hmm]{plot}}.
}
\seealso{\code{\link{predict.sarvetku_hmm}}, \code{\link{hmm_forward}}}
\examples{
# The Nile's annual flow: a high regime, then a low one from about 1898.
nile <- hmm_fit(Nile, 2)
nile
AIC(nile)
coef(nile)

# Counts: two Poisson regimes of yearly discoveries.
summary(hmm_fit(discoveries, 2, "poisson", starts = 3))

# Two columns with a full covariance matrix per state.
hmm_fit(faithful, 2, "mvgaussian")$emission$mean

# Several sequences and a missing value.
y <- c(as.numeric(Nile), as.numeric(Nile))
y[5] <- NA
hmm_fit(y, 2, ntimes = c(100, 100), starts = 2)$log_likelihood
}
