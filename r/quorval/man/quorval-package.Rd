\name{quorval-package}
\alias{quorval-package}
\alias{quorval}
\docType{package}
\title{Multifractional random paths and fields}
\description{
  Simulates random paths on a line (\code{\link{qv_path}}) and random fields on
  a grid (\code{\link{qv_field}}) whose roughness varies from place to place:
  every point carries its own exponent \code{h} in (0, 1), the local Hölder
  exponent. The package holds the Quorval C library's sources and builds them
  when it is installed.
}
\section{Installation}{
  The configure script looks for SLEEF (x86-64 only) and FFTW 3 through
  pkg-config (modules \code{sleef} and \code{fftw3}) or on the compiler's
  paths, and takes each that compiles and links with R's C++ compiler:
  \itemize{
    \item Without SLEEF the library runs its portable path (standard library
      functions, one lane), whose last bits follow the C library;
      \code{\link{qv_version}} names the path in use.
    \item Without FFTW 3 the fast twins (\code{exact = FALSE}) run the direct
      kernels, and the remainder is refused with an error on grids and on
      paths of more than 1024 points (\code{remainder = FALSE} gives the series
      alone).
  }
  Environment variables, or \code{R CMD INSTALL --configure-vars}, change the
  build:
  \describe{
    \item{\code{QUORVAL_NO_SLEEF=1}, \code{QUORVAL_NO_FFTW=1}}{build as if
      SLEEF or FFTW 3 were absent.}
    \item{\code{QUORVAL_SYSTEM=1}}{bind an installed Quorval library found
      through pkg-config (\code{PKG_CONFIG_PATH}), or through
      \code{QUORVAL_CFLAGS} and \code{QUORVAL_LIBS} when both are set,
      instead of the bundled sources. Its directory goes into the package's
      run path. A package directory without the bundled sources (Quorval's
      repository) always takes this route.}
  }
  Every library file is compiled with \code{-ffp-contract=off} and
  \code{-fno-fast-math} after R's and the user's flags, and with
  \code{-mno-fma -mno-avx512f} where those flags enable FMA or AVX-512
  (\code{-march=native}), under which GCC fuses complex products all the
  same: the order of the floating-point operations is part of the results'
  bits.
}
\keyword{package}
