\name{quorval-package}
\alias{quorval-package}
\alias{quorval}
\docType{package}
\title{Multifractional random paths and fields}
\description{
  Simulates random paths on a line (\code{\link{qv_path}}) and random fields on
  a grid (\code{\link{qv_field}}) whose roughness varies from place to place:
  every point carries its own exponent \code{h} in (0, 1), the local Hölder
  exponent. The package binds the Quorval C library, which it finds through
  pkg-config when it is installed; see the file \file{README.md} of Quorval's
  sources for installing the library first.
}
\keyword{package}
