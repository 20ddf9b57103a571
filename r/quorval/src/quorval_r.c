/* The package's entry points into the Quorval library, through .Call.
 *
 * The R functions in R/quorval.R check and coerce every argument; these
 * functions check types and lengths once more, because a wrong length here
 * would let the library read or write past an R vector, which no R error
 * could recover from.
 *
 * With remainder = TRUE the remainder beyond the series' last term is added
 * after the series, as the quorval tool does; the library's status comes
 * back as the attribute "remainder_status", which R/quorval.R turns into an
 * error naming the reason (qv_status_message) or into "remainder_added".
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#  define _POSIX_C_SOURCE 200809L /* clock_gettime */
#endif
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#if !defined(_WIN32)
#  define QUORVAL_R_THREADS 1
#  include <pthread.h>
#  include <time.h>
#endif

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

/* One library call, series then remainder, on buffers of its own.
 *
 * It runs on a thread of its own while R's thread waits in steps of 0.1 s
 * and looks for an interrupt between them: a C call cannot be stopped from
 * outside, so on an interrupt the call is abandoned, runs on to its end and
 * frees its own buffers. Nothing it writes after that reaches an R object,
 * which R may by then have collected: its inputs are copies and its output
 * is its own until R takes it. */
typedef struct {
    int grid, exact, add_remainder;
    int n_points, n_x, n_y, terms, seed;
    double *h, *t, *x, *y, *out; /* t for the line, x and y for the grid */
    int status;
#ifdef QUORVAL_R_THREADS
    pthread_mutex_t lock;
    pthread_cond_t finished;
    int done, abandoned;
#endif
} library_call;

static void run_library_call(library_call *call)
{
    if (call->grid) {
        grid_kernel *kernel = call->exact ? core_2d_seeded : core_2d_fast;
        kernel(call->h, call->x, call->y, &call->terms, &call->n_x, &call->n_y, call->out,
               &call->seed);
        if (call->add_remainder)
            call->status = core_2d_remainder(call->h, call->x, call->y, &call->terms,
                                             &call->n_x, &call->n_y, call->out, &call->seed);
    } else {
        line_kernel *kernel = call->exact ? core_1d_seeded : core_1d_fast;
        kernel(call->h, call->t, &call->terms, &call->n_points, call->out, &call->seed);
        if (call->add_remainder)
            call->status = core_1d_remainder(call->h, call->t, &call->terms, &call->n_points,
                                             call->out, &call->seed);
    }
}

static void free_library_call(library_call *call)
{
    if (call == NULL)
        return;
    free(call->h);
    free(call->t);
    free(call->x);
    free(call->y);
    free(call->out);
#ifdef QUORVAL_R_THREADS
    pthread_mutex_destroy(&call->lock);
    pthread_cond_destroy(&call->finished);
#endif
    free(call);
}

/* A zeroed call with room for `points` values of h and out; NULL when
 * memory is short. */
static library_call *new_library_call(R_xlen_t points)
{
    library_call *call = calloc(1, sizeof *call);
    size_t bytes = (size_t)(points > 0 ? points : 1) * sizeof(double);
    if (call == NULL)
        return NULL;
    call->h = malloc(bytes);
    call->out = calloc((size_t)(points > 0 ? points : 1), sizeof(double));
#ifdef QUORVAL_R_THREADS
    pthread_mutex_init(&call->lock, NULL);
    pthread_cond_init(&call->finished, NULL);
#endif
    if (call->h == NULL || call->out == NULL) {
        free_library_call(call);
        return NULL;
    }
    return call;
}

static double *copy_of(SEXP values)
{
    size_t bytes = (size_t)(XLENGTH(values) > 0 ? XLENGTH(values) : 1) * sizeof(double);
    double *copy = malloc(bytes);
    if (copy != NULL && XLENGTH(values) > 0)
        memcpy(copy, REAL(values), (size_t)XLENGTH(values) * sizeof(double));
    return copy;
}

#ifdef QUORVAL_R_THREADS
static void *library_call_thread(void *argument)
{
    library_call *call = argument;
    int abandoned;
    run_library_call(call);
    pthread_mutex_lock(&call->lock);
    call->done = 1;
    abandoned = call->abandoned;
    pthread_cond_signal(&call->finished);
    pthread_mutex_unlock(&call->lock);
    if (abandoned)
        free_library_call(call);
    return NULL;
}

static void check_interrupt(void *unused)
{
    (void)unused;
    R_CheckUserInterrupt();
}

/* TRUE when R has an interrupt pending; R_ToplevelExec keeps its jump
 * inside, so the call can be abandoned in order first. */
static int interrupt_pending(void) { return R_ToplevelExec(check_interrupt, NULL) == FALSE; }

/* Runs the call and returns 1, or 0 when interrupted (the call then belongs
 * to its thread, which frees it). */
static int run_interruptibly(library_call *call)
{
    pthread_t thread;
    int finished;
    if (pthread_create(&thread, NULL, library_call_thread, call) != 0) {
        run_library_call(call); /* no thread to be had: on R's, uninterruptible */
        return 1;
    }
    pthread_detach(thread);
    pthread_mutex_lock(&call->lock);
    while (!call->done) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&call->finished, &call->lock, &until);
        if (call->done)
            break;
        pthread_mutex_unlock(&call->lock);
        if (interrupt_pending()) {
            pthread_mutex_lock(&call->lock);
            finished = call->done;
            call->abandoned = !finished;
            pthread_mutex_unlock(&call->lock);
            return finished;
        }
        pthread_mutex_lock(&call->lock);
    }
    pthread_mutex_unlock(&call->lock);
    return 1;
}
#else
static int run_interruptibly(library_call *call)
{
    run_library_call(call);
    return 1;
}
#endif

/* The result with the attribute that tells R whether the remainder was
 * added: the library's status, or NA when it was not asked for. NULL when
 * interrupted, which R/quorval.R turns into R's own interrupt. */
static SEXP finish(library_call *call, SEXP out)
{
    setAttrib(out, install("remainder_status"),
              ScalarInteger(call->add_remainder ? call->status : NA_INTEGER));
    free_library_call(call);
    return out;
}

SEXP qv_line(SEXP h, SEXP t, SEXP n_terms, SEXP seed, SEXP exact, SEXP remainder)
{
    library_call *call;
    int n_points;
    SEXP out;
    require_doubles(h, "h");
    require_doubles(t, "t");
    n_points = point_count(t, "t");
    if (XLENGTH(h) != n_points)
        error("'h' must have one value per point of 't'");
    call = new_library_call(n_points);
    if (call == NULL || (call->t = copy_of(t)) == NULL) {
        free_library_call(call);
        error("no memory for a path of %d points", n_points);
    }
    call->exact = asLogical(exact) == TRUE;
    call->add_remainder = asLogical(remainder) == TRUE;
    call->terms = count_from(n_terms, "n_terms", 1);
    call->seed = seed_from(seed);
    call->n_points = n_points;
    if (n_points > 0)
        memcpy(call->h, REAL(h), (size_t)n_points * sizeof(double));
    if (!run_interruptibly(call))
        return R_NilValue;
    out = PROTECT(allocVector(REALSXP, n_points));
    if (n_points > 0)
        memcpy(REAL(out), call->out, (size_t)n_points * sizeof(double));
    out = finish(call, out);
    UNPROTECT(1);
    return out;
}

/* R stores a matrix column by column, so node (k, l) is element k + l*n_x of
 * h and of the result; the library wants it at k*n_y + l (y fastest). The
 * result is a long vector with a dim attribute, so grids past 2^31 - 1
 * nodes fit. */
SEXP qv_grid(SEXP h, SEXP x, SEXP y, SEXP n_terms, SEXP seed, SEXP exact, SEXP remainder)
{
    library_call *call;
    int n_x, n_y, k, l;
    R_xlen_t nodes;
    double *field;
    SEXP out, dims;
    require_doubles(h, "h");
    require_doubles(x, "x");
    require_doubles(y, "y");
    n_x = point_count(x, "x");
    n_y = point_count(y, "y");
    nodes = (R_xlen_t)n_x * n_y;
    if (XLENGTH(h) != 1 && XLENGTH(h) != nodes)
        error("'h' must be one value, or one per node: length(x) * length(y) of them");
    call = new_library_call(nodes);
    if (call == NULL || (call->x = copy_of(x)) == NULL || (call->y = copy_of(y)) == NULL) {
        free_library_call(call);
        error("no memory for a field of %.0f nodes", (double)nodes);
    }
    call->grid = 1;
    call->exact = asLogical(exact) == TRUE;
    call->add_remainder = asLogical(remainder) == TRUE;
    call->terms = count_from(n_terms, "n_terms", 1);
    call->seed = seed_from(seed);
    call->n_x = n_x;
    call->n_y = n_y;
    for (k = 0; k < n_x; ++k)
        for (l = 0; l < n_y; ++l)
            call->h[(R_xlen_t)k * n_y + l] =
                XLENGTH(h) == 1 ? REAL(h)[0] : REAL(h)[k + (R_xlen_t)l * n_x];
    if (nodes > 0 && !run_interruptibly(call))
        return R_NilValue;
    out = PROTECT(allocVector(REALSXP, nodes));
    dims = PROTECT(allocVector(INTSXP, 2));
    INTEGER(dims)[0] = n_x;
    INTEGER(dims)[1] = n_y;
    setAttrib(out, R_DimSymbol, dims);
    field = REAL(out);
    for (k = 0; k < n_x; ++k)
        for (l = 0; l < n_y; ++l)
            field[k + (R_xlen_t)l * n_x] = call->out[(R_xlen_t)k * n_y + l];
    out = finish(call, out);
    UNPROTECT(2);
    return out;
}

SEXP qv_status_message(SEXP status)
{
    if (TYPEOF(status) != INTSXP || XLENGTH(status) != 1)
        error("'status' must be one integer");
    return mkString(quorval_status_message(INTEGER(status)[0]));
}

/* The library's default term count (quorval_default_terms) for a line at
 * the points x (y NULL) or a grid x by y; 0 past the largest count. */
SEXP qv_default_terms(SEXP x, SEXP y, SEXP remainder)
{
    if (TYPEOF(x) != REALSXP || (y != R_NilValue && TYPEOF(y) != REALSXP) ||
        XLENGTH(x) > INT_MAX || (y != R_NilValue && XLENGTH(y) > INT_MAX))
        error("the coordinates must be doubles, at most 2^31 - 1 of them");
    const int dimension = y == R_NilValue ? 1 : 2;
    const int n_x = (int)XLENGTH(x), n_y = y == R_NilValue ? 0 : (int)XLENGTH(y);
    const int complete = asLogical(remainder) == TRUE;
    return ScalarInteger(quorval_default_terms(&dimension, REAL(x), &n_x,
                                               y == R_NilValue ? NULL : REAL(y), &n_y,
                                               &complete));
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
    {"qv_status_message", (DL_FUNC)&qv_status_message, 1},
    {"qv_default_terms", (DL_FUNC)&qv_default_terms, 3},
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
