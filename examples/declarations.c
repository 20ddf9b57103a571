/* The summary of the C interface in docs/c-api.md, compiled against the header:
 * a declaration that differs from the header's is an error. */
#include <quorval.h>

void core_1d(const double *h, const double *t, const int *n_terms, const int *n_points,
             double *out);
void core_2d(const double *h, const double *x, const double *y, const int *n_terms,
             const int *n_x, const int *n_y, double *out);
void core_1d_seeded(const double *h, const double *t, const int *n_terms, const int *n_points,
                    double *out, const int *seed);
void core_2d_seeded(const double *h, const double *x, const double *y, const int *n_terms,
                    const int *n_x, const int *n_y, double *out, const int *seed);
void core_1d_fast(const double *h, const double *t, const int *n_terms, const int *n_points,
                  double *out, const int *seed);  /* the same realisation, fast on even spacing */
void core_2d_fast(const double *h, const double *x, const double *y, const int *n_terms,
                  const int *n_x, const int *n_y, double *out, const int *seed);
int core_1d_remainder(const double *h, const double *t, const int *n_terms, const int *n_points,
                      double *out, const int *seed);  /* adds the terms beyond N, Gaussian */
int core_2d_remainder(const double *h, const double *x, const double *y, const int *n_terms,
                      const int *n_x, const int *n_y, double *out, const int *seed);
/* The same in a draw mode (QUORVAL_DRAWS_FULL or QUORVAL_DRAWS_15), with a status: */
int core_1d_seeded_draws(const double *h, const double *t, const int *n_terms,
                         const int *n_points, double *out, const int *seed, const int *draws);
int core_2d_seeded_draws(const double *h, const double *x, const double *y, const int *n_terms,
                         const int *n_x, const int *n_y, double *out, const int *seed,
                         const int *draws);
int core_1d_fast_draws(const double *h, const double *t, const int *n_terms, const int *n_points,
                       double *out, const int *seed, const int *draws);
int core_2d_fast_draws(const double *h, const double *x, const double *y, const int *n_terms,
                       const int *n_x, const int *n_y, double *out, const int *seed,
                       const int *draws);
int core_1d_remainder_draws(const double *h, const double *t, const int *n_terms,
                            const int *n_points, double *out, const int *seed, const int *draws);
int core_2d_remainder_draws(const double *h, const double *x, const double *y,
                            const int *n_terms, const int *n_x, const int *n_y, double *out,
                            const int *seed, const int *draws);
void quorval_set_threads(const int *threads);    /* threads of one fast call, process-wide */
int quorval_threads(void);                        /* the count in effect */
int quorval_version_number(void);                 /* QUORVAL_VERSION_NUMBER of the library */
const char *quorval_version_string(void);         /* e.g. "0.1.0 (avx2)" */
const char *quorval_status_message(int status);   /* what a remainder status means */
int quorval_default_terms(const int *dimension, const double *x, const int *n_x, const double *y,
                          const int *n_y, const int *remainder); /* the default head */

int main(void) { return quorval_version_number() == QUORVAL_VERSION_NUMBER ? 0 : 1; }
