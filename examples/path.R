# The README's R example, with the quorval package (r/quorval).
library(quorval)
t <- seq(0, 1, length.out = 512)
path <- qv_path(0.2 + 0.6 * t, t, n_terms = 51200, seed = 42)   # fast; exact = TRUE: direct
x <- seq(0, 2, length.out = 128)
y <- seq(0, 1, length.out = 64)
field <- qv_field(matrix(0.2 + 0.3 * x, 128, 64), x, y, seed = 42)  # field[k, l] at (x[k], y[l])
image(x, y, field, asp = 1)
c(attr(field, "seed"), attr(field, "n_terms"))                  # repeat a run with these
