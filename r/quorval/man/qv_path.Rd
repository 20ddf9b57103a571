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
  uniform phases \eqn{\theta_i}{th_i} and random signs \eqn{s_i}, plus by
  default a Gaussian stand-in for the terms beyond the last (the remainder),
  as the quorval command-line tool adds it.
}
\usage{
qv_path(h, t, n_terms = NULL, seed = NULL, exact = FALSE, remainder = TRUE,
        n = 1, as = c("array", "list"), draws = "full")
}
\arguments{
  \item{h}{exponents, strictly between 0 and 1: one value for every point, or
    one per point of \code{t}.}
  \item{t}{the points, a numeric vector in any order; repeats are allowed.}
  \item{n_terms}{the number of series terms, a whole number (an integer or a
    double such as \code{1e5}) from 1 to \code{.Machine$integer.max}. By default
    the quorval command-line tool's, \code{delta} being the mean spacing of
    \code{t}: with the remainder, which carries the fine scales, the cheapest
    head that keeps the series' own law (at least 21 terms, 33 on [0, 1], about
    \code{5 * sqrt(n)} for \code{n} points on [0, 1]; the library's
    \code{quorval_default_terms}), and \code{ceiling(100 / delta)} for the
    series alone (\code{remainder = FALSE}), fine enough to resolve that
    spacing.}
  \item{seed}{the generator's seed, a whole number from 0 to 4294967295. The
    same seed and inputs give the same path. By default a seed is drawn from
    R's own generator, so \code{\link{set.seed}} makes the call repeatable.}
  \item{exact}{\code{FALSE} (the default) runs the fast sum, \code{TRUE} the
    direct one; see Details.}
  \item{remainder}{\code{TRUE} (the default) adds the remainder beyond the
    last term, so the path has the untruncated series' covariance at every
    lag; \code{FALSE} gives the series alone, as the tool's
    \option{--series-only}. See Details.}
  \item{n}{the number of replicates: replicate \code{i} has seed
    \code{seed + i - 1} and the bits of the single call with that seed. The
    seeds must not wrap past 4294967295.}
  \item{as}{\code{"array"}: one path as a vector, \code{n} of them as a
    \code{length(t)} by \code{n} matrix; \code{"list"}: a list of \code{n}
    paths.}
  \item{draws}{\code{"full"} (the default): each arrival time of the series
    drawn at a double's full resolution, which keeps the variance right up to
    \code{h} near 1; \code{15}: the 15-bit law of the library's functions
    without \code{_draws}, and their bits (this package's earlier default), as
    the tool's \option{--draws 15}.}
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

  A series of \code{n_terms} terms misses every frequency above its last
  arrival time, so alone it is smoother at fine scales than \code{h} asks
  for. With \code{remainder = TRUE} the library's \code{core_1d_remainder}
  then adds a Gaussian field with the exact covariance of the missing terms,
  given that seed's own last arrival time: the series' terms are kept bit for
  bit, and the total has the untruncated series' covariance. The same seed,
  term count and points give the tool's bits. The remainder applies to
  equally spaced points at any offset, and to scattered points (refused only
  where more than 1024 of them crowd into one cluster); elsewhere the call stops with an error naming the reason (in
  the library's words), and \code{remainder = FALSE} gives the series alone.

  Bad input stops with an error before the library is called: \code{h}
  outside (0, 1), and a \code{NA}, \code{NaN} or infinity in \code{h} or
  \code{t}, the same policy as the Python package's and the tool's. A long
  call stops at R's interrupt (Ctrl-C, Esc) within about 0.1 s; the library
  finishes the abandoned work in the background and drops it.

  For constant \code{h} the path has the covariance of a fractional Brownian
  motion of Hurst exponent \code{h}; with varying \code{h}, \code{h} is the
  local Hölder exponent. The law is not Gaussian: see the section "The law is not Gaussian" of
  the theory page (docs/theory.md) of Quorval's sources.
}
\value{
  A numeric vector, one value per point of \code{t}, with attributes
  \code{"seed"} and \code{"n_terms"} holding the seed and term count used, so
  that a run with a drawn seed can be repeated, and \code{"remainder_added"},
  \code{TRUE} when the remainder was added. With \code{n > 1}, a matrix with
  a column per replicate whose \code{"seed"} holds the \code{n} seeds, or a
  list of such vectors.
}
\seealso{\code{\link{qv_field}} for a field on a grid.}
\examples{
t <- seq(0, 1, length.out = 512)
path <- qv_path(0.2 + 0.6 * t, t, seed = 42)
plot(t, path, type = "l")
attr(path, "remainder_added")
again <- qv_path(0.2 + 0.6 * t, t, attr(path, "n_terms"), attr(path, "seed"))
identical(path, again)
series <- qv_path(0.2 + 0.6 * t, t, n_terms = 51200, seed = 42, remainder = FALSE)
direct <- qv_path(0.2 + 0.6 * t, t, n_terms = 51200, seed = 42, exact = TRUE,
                  remainder = FALSE)
max(abs(series - direct))
paths <- qv_path(0.5, t, seed = 1, n = 3)
identical(paths[, 3], as.vector(qv_path(0.5, t, seed = 3)))
}
