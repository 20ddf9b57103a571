/* The package's entry points into the Quorval library, through .Call.
 *
 * The R functions in R/quorval.R check and coerce every argument; these
 * functions check types and lengths once more, because a wrong length here
 * would let the library read or write past an R vector, which no R error
 * could recover from.
 *
 * With remainder = TRUE the remainder beyond the series' last term is added
 * after the series, as the quorval tool does; the library's status (0 added,
 * 1 not applicable, 2 no memory or no FFT) comes back as the attribute
 * "remainder_status", which R/quorval.R turns into "remainder_added".
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <limits.h>
#include <string.h>

#include <quorval.h>

typedef void line_kernel(const double *, const double *, const int *, const int *, double *,
                         const int *);
typedef void grid_kernel(const double *, const double *, const double *, const int *,
                         const int *, const int *, double *, const int *);

static void require_doubles(SEXP values, const char *name)
{
    if (TYPEOF(values) != REALSXP)
        error("'%s' must be a double vector", name);
}

/* A count that fits the library's 32-bit int, passed from R as an integer. */
static int count_from(SEXP value, const char *name, int minimum)
{
    if (TYPEOF(value) != INTSXP || XLENGTH(value) != 1 || INTEGER(value)[0] == NA_INTEGER ||
        INTEGER(value)[0] < minimum)
        error("'%s' must be one integer of at least %d", name, minimum);
    return INTEGER(value)[0];
}

/* The library reads the seed's 32 bits as unsigned; R passes it as a double
 * in [0, 2^32), which no R integer can hold in full. */
static int seed_from(SEXP value)
{
    double seed;
    unsigned int bits;
    int as_int;
    if (TYPEOF(value) != REALSXP || XLENGTH(value) != 1)
        error("'seed' must be one number");
    seed = REAL(value)[0];
    if (!(seed >= 0.0 && seed <= 4294967295.0) || seed != (double)(unsigned int)seed)
        error("'seed' must be a whole number from 0 to 4294967295");
    bits = (unsigned int)seed;
    memcpy(&as_int, &bits, sizeof as_int);
    return as_int;
}

static int point_count(SEXP values, const char *name)
{
    if (XLENGTH(values) > INT_MAX)
        error("'%s' has more than %d values, the library's limit", name, INT_MAX);
    return (int)XLENGTH(values);
}

/* The attribute that tells R whether the remainder was added: the library's
 * status, or NA when it was not asked for. */
static void set_remainder_status(SEXP out, int asked, int status)
{
    setAttrib(out, install("remainder_status"), ScalarInteger(asked ? status : NA_INTEGER));
}

SEXP qv_line(SEXP h, SEXP t, SEXP n_terms, SEXP seed, SEXP exact, SEXP remainder)
{
    line_kernel *kernel = asLogical(exact) == TRUE ? core_1d_seeded : core_1d_fast;
    const int add_remainder = asLogical(remainder) == TRUE;
    int n_points, terms, seed_int, status = 0;
    SEXP out;
    require_doubles(h, "h");
    require_doubles(t, "t");
    n_points = point_count(t, "t");
    if (XLENGTH(h) != n_points)
        error("'h' must have one value per point of 't'");
    terms = count_from(n_terms, "n_terms", 1);
    seed_int = seed_from(seed);
    out = PROTECT(allocVector(REALSXP, n_points));
    memset(REAL(out), 0, (size_t)n_points * sizeof(double)); /* the library adds into out */
    kernel(REAL(h), REAL(t), &terms, &n_points, REAL(out), &seed_int);
    if (add_remainder)
        status = core_1d_remainder(REAL(h), REAL(t), &terms, &n_points, REAL(out), &seed_int);
    set_remainder_status(out, add_remainder, status);
    UNPROTECT(1);
    return out;
}

/* R stores a matrix column by column, so node (k, l) is element k + l*n_x of
 * h and of the result; the library wants it at k*n_y + l (y fastest). */
SEXP qv_grid(SEXP h, SEXP x, SEXP y, SEXP n_terms, SEXP seed, SEXP exact, SEXP remainder)
{
    grid_kernel *kernel = asLogical(exact) == TRUE ? core_2d_seeded : core_2d_fast;
    const int add_remainder = asLogical(remainder) == TRUE;
    int n_x, n_y, terms, seed_int, k, l, status = 0;
    R_xlen_t nodes, j;
    double *h_library, *out_library, *field;
    SEXP out;
    require_doubles(h, "h");
    require_doubles(x, "x");
    require_doubles(y, "y");
    n_x = point_count(x, "x");
    n_y = point_count(y, "y");
    nodes = (R_xlen_t)n_x * n_y;
    if (XLENGTH(h) != 1 && XLENGTH(h) != nodes)
        error("'h' must be one value, or one per node: length(x) * length(y) of them");
    terms = count_from(n_terms, "n_terms", 1);
    seed_int = seed_from(seed);
    out = PROTECT(allocMatrix(REALSXP, n_x, n_y));
    field = REAL(out);
    if (nodes > 0) {
        h_library = (double *)R_alloc((size_t)nodes, sizeof(double));
        out_library = (double *)R_alloc((size_t)nodes, sizeof(double));
        for (k = 0; k < n_x; ++k)
            for (l = 0; l < n_y; ++l) {
                j = (R_xlen_t)k * n_y + l;
                h_library[j] = XLENGTH(h) == 1 ? REAL(h)[0] : REAL(h)[k + (R_xlen_t)l * n_x];
                out_library[j] = 0.0;
            }
        kernel(h_library, REAL(x), REAL(y), &terms, &n_x, &n_y, out_library, &seed_int);
        if (add_remainder)
            status = core_2d_remainder(h_library, REAL(x), REAL(y), &terms, &n_x, &n_y,
                                       out_library, &seed_int);
        for (k = 0; k < n_x; ++k)
            for (l = 0; l < n_y; ++l)
                field[k + (R_xlen_t)l * n_x] = out_library[(R_xlen_t)k * n_y + l];
    }
    set_remainder_status(out, add_remainder, status);
    UNPROTECT(1);
    return out;
}

SEXP qv_library_version(void) { return mkString(quorval_version_string()); }

/* The threads of one fast call, process-wide (quorval_set_threads); returns
 * the count in effect. */
SEXP qv_library_set_threads(SEXP threads)
{
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER)
        error("'threads' must be one integer");
    quorval_set_threads(INTEGER(threads));
    return ScalarInteger(quorval_threads());
}

SEXP qv_library_threads(void) { return ScalarInteger(quorval_threads()); }

static const R_CallMethodDef call_methods[] = {
    {"qv_line", (DL_FUNC)&qv_line, 6},
    {"qv_grid", (DL_FUNC)&qv_grid, 7},
    {"qv_library_version", (DL_FUNC)&qv_library_version, 0},
    {"qv_library_set_threads", (DL_FUNC)&qv_library_set_threads, 1},
    {"qv_library_threads", (DL_FUNC)&qv_library_threads, 0},
    {NULL, NULL, 0}};

void R_init_quorval(DllInfo *info)
{
    R_registerRoutines(info, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(info, FALSE);
    R_forceSymbols(info, TRUE);
}
