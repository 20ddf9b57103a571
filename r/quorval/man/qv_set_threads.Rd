\name{qv_set_threads}
\alias{qv_set_threads}
\alias{qv_threads}
\title{Threads of one fast call}
\description{
  Lets every later fast call of the R process (\code{qv_path} and
  \code{qv_field} without \code{exact = TRUE}) share its own work among up to
  \code{threads} threads, started and joined within the call
  (\code{quorval_set_threads} of the C library). The results do not depend
  on the count: a seed gives the same values on any number of threads.
}
\usage{
qv_set_threads(threads)
qv_threads()
}
\arguments{
  \item{threads}{one whole number: 1, the default, runs each call on the
    calling thread alone; 0 or less on every CPU this process may run on (its
    CPU mask, as under taskset or a batch scheduler).}
}
\value{The thread count in effect (invisibly for \code{qv_set_threads}).}
\examples{
qv_set_threads(2)
qv_threads()
qv_set_threads(1)
}
