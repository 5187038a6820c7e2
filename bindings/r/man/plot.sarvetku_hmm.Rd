\name{plot.sarvetku_hmm}
\alias{plot.sarvetku_hmm}
\title{Plot a fitted model over its data}
\description{
Two panels in base graphics: the fitted series with its Viterbi states as
shaded bands behind it, and the posterior state probabilities stacked from
0 to 1 below.
}
\usage{
\method{plot}{sarvetku_hmm}(x, which = 1L, col = NULL, main = NULL, ...)
}
\arguments{
  \item{x}{a model from \code{\link{hmm_fit}}.}
  \item{which}{the column plotted in the first panel (mvgaussian).}
  \item{col}{one colour per state; \code{NULL}: \code{hcl.colors(K, "Dark 3")}.}
  \item{main}{the title.}
  \item{...}{passed to \code{plot} for the first panel.}
}
\value{\code{x}, invisibly.}
\examples{
plot(hmm_fit(Nile, 2, starts = 3))
plot(hmm_fit(faithful, 2, "mvgaussian", starts = 3), which = 2)
}
