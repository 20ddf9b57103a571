/* Solves the reference problem (written by quorval_host_reference) with a
 * pair of kernels that a host program has looked up, and compares the
 * results. Shared by the C host on Linux (dlopen) and the Windows host
 * (LoadLibrary), so that both read the file and judge the same way. */
#ifndef QUORVAL_REFERENCE_CHECK_H
#define QUORVAL_REFERENCE_CHECK_H

typedef void (*quorval_line_kernel)(const double *h, const double *t, const int *n_terms,
                                    const int *n_points, double *out, const int *seed);
typedef void (*quorval_grid_kernel)(const double *h, const double *x, const double *y,
                                    const int *n_terms, const int *n_x, const int *n_y,
                                    double *out, const int *seed);

/* Runs both kernels on the problem in `path` and prints, for each, the
 * largest difference from the reference values, absolute and as a multiple
 * of the point's bound. A value passes when |value - reference| <=
 * tolerance * bound; tolerance 0 asks for the same bits. Returns 0 when
 * every value passes, 1 otherwise or when the file cannot be read. */
int quorval_check_reference(const char *path, quorval_line_kernel line,
                            quorval_grid_kernel grid, double tolerance);

#endif
