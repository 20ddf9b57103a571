# The C overview's R example without the package (docs/c-api.md): the library's functions through
# .C, which passes copies of the vectors by address and returns them in a list.
libdir <- system2("pkg-config", c("--variable=libdir", "quorval"), stdout = TRUE)
dyn.load(file.path(libdir, "libQuorval.so"))      # a full path: never the working directory
n <- 512L; t <- seq(0, 1, length.out = n); h <- 0.2 + 0.6 * t
path <- .C("core_1d_seeded", h = h, t = t, n_terms = 100L * n, n_points = n,
           out = double(n), seed = 42L)$out
nx <- 64L; ny <- 32L; x <- seq(0, 2, length.out = nx); y <- seq(0, 1, length.out = ny)
field <- .C("core_2d_seeded", h = rep(0.5, nx * ny), x = x, y = y, n_terms = 20000L,
            n_x = nx, n_y = ny, out = double(nx * ny), seed = 42L)$out
field <- matrix(field, nrow = ny)    # field[l, k] is the node at (x[k], y[l])
stopifnot(all(is.finite(path)), any(path != 0), all(is.finite(field)), any(field != 0))
