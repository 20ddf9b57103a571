\name{qv_field}
\alias{qv_field}
\title{A multifractional random field on a grid}
\description{
  Simulates a random field at the nodes \eqn{(x_k, y_l)}{(x[k], y[l])} of a
  rectangular grid, each node carrying its own exponent \code{h}. The value at
  a node is the sum of \code{n_terms} terms
  \deqn{X(x, y) = 2 \pi^{(h+1)/2} \sum_i \frac{(\cos\varphi_i - 1)\cos\theta_i
        + \sin\theta_i \sin\varphi_i}{\Gamma_i^{(h+1)/2}}}{X(x, y) =
        2 pi^((h+1)/2) sum_i [(cos(phi_i) - 1) cos(th_i) + sin(th_i)
        sin(phi_i)] / G_i^((h+1)/2)}
  with \eqn{\varphi_i = (x \cos\alpha_i + y \sin\alpha_i) \sqrt{\Gamma_i/\pi}}{phi_i
  = (x cos(a_i) + y sin(a_i)) sqrt(G_i / pi)}, over the arrival times
  \eqn{\Gamma_i}{G_i} of a unit-rate Poisson process, uniform directions
  \eqn{\alpha_i}{a_i} and uniform phases \eqn{\theta_i}{th_i}, plus by default
  a Gaussian stand-in for the terms beyond the last (the remainder), as the
  quorval command-line tool adds it.
}
\usage{
qv_field(h, x, y, n_terms = NULL, seed = NULL, exact = FALSE, remainder = TRUE,
         n = 1, as = c("array", "list", "SpatRaster", "stars"), draws = "full")
}
\arguments{
  \item{h}{exponents, strictly between 0 and 1: one value for every node, or a
    \code{length(x)} by \code{length(y)} matrix with \code{h[k, l]} at
    \code{(x[k], y[l])} (a plain vector of that length is read the same way,
    column by column). \code{matrix(hx, length(x), length(y))} makes \code{h}
    vary along x only.}
  \item{x, y}{the grid's coordinates along each axis.}
  \item{n_terms}{the number of series terms, a whole number from 1 to
    \code{.Machine$integer.max}. By default the quorval command-line tool's,
    \code{delta} being the finer of the mean spacings of \code{x} and
    \code{y}: with the remainder the cheapest head that keeps the series'
    own law (64724 terms for a 1024 by 1024 grid on the unit square; the
    library's \code{quorval_default_terms}) and
    \code{ceiling(pi / delta^2)} for the series alone (\code{remainder =
    FALSE}). The cost grows with the term count times the number of nodes
    for the direct sum.}
  \item{seed}{the generator's seed, a whole number from 0 to 4294967295; by
    default drawn from R's own generator, as for \code{\link{qv_path}}.}
  \item{exact}{\code{FALSE} (the default) runs the fast sum, \code{TRUE} the
    direct one, as for \code{\link{qv_path}}.}
  \item{remainder}{\code{TRUE} (the default) adds the remainder beyond the
    last term (the library's \code{core_2d_remainder}); \code{FALSE} gives the
    series alone, as the tool's \option{--series-only}. See Details.}
  \item{n}{the number of replicates, replicate \code{i} with seed
    \code{seed + i - 1}, as for \code{\link{qv_path}}.}
  \item{as}{\code{"array"}: one field as a matrix, \code{n} of them as a
    \code{length(x)} by \code{length(y)} by \code{n} array; \code{"list"}:
    a list of matrices; \code{"SpatRaster"} (package \pkg{terra}) or
    \code{"stars"} (package \pkg{stars}): a raster with a layer (a
    \code{seed} dimension) per replicate, each cell centred on its node, x
    increasing to the east and y to the north; this needs evenly spaced axes.}
  \item{draws}{as for \code{\link{qv_path}}.}
}
\details{
  The fast sum applies when both \code{x} and \code{y} are equally spaced; it
  agrees with the direct one to about \eqn{10^{-13}} of the size of the series.
  The remainder is a Gaussian field with the exact covariance of the terms
  beyond the last, given that seed's own last arrival time, as for
  \code{\link{qv_path}}: the total has the untruncated series' covariance at
  every lag, and the same seed, term count and grid give the tool's bits. It
  needs both axes equally spaced, at any offset, and more than one node;
  elsewhere the call stops with an error naming the reason, and
  \code{remainder = FALSE} gives the series alone. Bad input and interrupts
  are as for \code{\link{qv_path}}. A field may exceed \eqn{2^{31} - 1}
  nodes (a long vector with dimensions); runs past R's limit of
  \eqn{2^{52}} values stop with an error before any work.
  For constant \code{h} the field has the covariance of a fractional Brownian
  field of Hurst exponent \code{h}; its law is not Gaussian.
}
\value{
  A \code{length(x)} by \code{length(y)} numeric matrix, \code{field[k, l]}
  being the value at \code{(x[k], y[l])} (so \code{image(x, y, field)} draws it
  the right way round), with attributes \code{"seed"}, \code{"n_terms"} and
  \code{"remainder_added"} (\code{TRUE} when the remainder was added).
}
\seealso{\code{\link{qv_path}}.}
\examples{
x <- seq(0, 1, length.out = 64)
y <- seq(0, 0.5, length.out = 32)
h <- matrix(0.2 + 0.6 * x, length(x), length(y))   # rising along x
field <- qv_field(h, x, y, seed = 1)
image(x, y, field, asp = 1)
attr(field, "n_terms")
attr(field, "remainder_added")
if (requireNamespace("terra", quietly = TRUE))
    terra::plot(qv_field(h, x, y, seed = 1, as = "SpatRaster"))
}
