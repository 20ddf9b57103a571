\name{qv_version}
\alias{qv_version}
\title{The version of the loaded Quorval library}
\description{
  The version of the Quorval C library that the package runs on, and the
  instruction-set path its kernels take on this CPU.
}
\usage{
qv_version()
}
\value{A string such as \code{"0.1.0 (avx2)"}.}
\examples{
qv_version()
}
