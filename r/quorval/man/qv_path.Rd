\name{qv_path}
\alias{qv_path}
\title{A multifractional random path on a line}
\description{
  Simulates a random path at the points \code{t}, each point carrying its own
  exponent \code{h}: the path is rough where \code{h} is small and smooth where
  it is large. The value at \eqn{t} is the sum of \code{n_terms} terms
  \deqn{X(t) = 2 \sum_i \frac{(\cos(t s_i \Gamma_i) - 1) \cos\theta_i +
        \sin(t s_i \Gamma_i) \sin\theta_i}{\Gamma_i^{h + 1/2}}}{X(t) = 2 sum_i
        [(cos(t s_i G_i) - 1) cos(th_i) + sin(t s_i G_i) sin(th_i)] / G_i^(h + 1/2)}
  over the arrival times \eqn{\Gamma_i}{G_i} of a unit-rate Poisson process,
  uniform phases \eqn{\theta_i}{th_i} and random signs \eqn{s_i}.
}
\usage{
qv_path(h, t, n_terms = NULL, seed = NULL, exact = FALSE)
}
\arguments{
  \item{h}{exponents, strictly between 0 and 1: one value for every point, or
    one per point of \code{t}.}
  \item{t}{the points, a numeric vector in any order; repeats are allowed.}
  \item{n_terms}{the number of series terms, a whole number (an integer or a
    double such as \code{1e5}) from 1 to \code{.Machine$integer.max}. By default
    \code{ceiling(100 / delta)}, \code{delta} the mean spacing of \code{t}, as
    the quorval command-line tool takes: fine enough to resolve that spacing.}
  \item{seed}{the generator's seed, a whole number from 0 to 4294967295. The
    same seed and inputs give the same path. By default a seed is drawn from
    R's own generator, so \code{\link{set.seed}} makes the call repeatable.}
  \item{exact}{\code{FALSE} (the default) runs the fast sum, \code{TRUE} the
    direct one; see Details.}
}
\details{
  With \code{exact = FALSE} the library's fast twin sums the series with FFTs
  when \code{t} is equally spaced (as from \code{seq}), in about
  \eqn{O(N + n \log n)}{O(N + n log n)} instead of \eqn{O(N n)}; it draws the
  same terms as the direct sum and agrees with it to about \eqn{10^{-13}} of
  the size of the series, but not in the last bits, which may also differ
  between CPUs. Irregular points and small problems take the direct sum in
  either case. With \code{exact = TRUE} the direct sum always runs, and the
  same seed gives the same bits on every supported CPU.

  For constant \code{h} the path has the covariance of a fractional Brownian
  motion of Hurst exponent \code{h}; with varying \code{h}, \code{h} is the
  local Hölder exponent. The law is not Gaussian: see the section "The law is not Gaussian" of
  Quorval's README.md.
}
\value{
  A numeric vector, one value per point of \code{t}, with attributes
  \code{"seed"} and \code{"n_terms"} holding the seed and term count used, so
  that a run with a drawn seed can be repeated.
}
\seealso{\code{\link{qv_field}} for a field on a grid.}
\examples{
t <- seq(0, 1, length.out = 512)
path <- qv_path(0.2 + 0.6 * t, t, n_terms = 51200, seed = 42)
plot(t, path, type = "l")
again <- qv_path(0.2 + 0.6 * t, t, attr(path, "n_terms"), attr(path, "seed"))
identical(path, again)
direct <- qv_path(0.2 + 0.6 * t, t, n_terms = 51200, seed = 42, exact = TRUE)
max(abs(path - direct))
}
