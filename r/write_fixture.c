/* Writes the R package's test fixture, tests/testthat/fixture.R: small
 * problems solved by the seeded C kernels, each value printed as a
 * hexadecimal float literal so that R reads back the very bits the library
 * produced. The CI stage for R rebuilds it against the installed library and
 * fails when the committed copy differs.
 *
 *   cc write_fixture.c $(pkg-config --cflags --libs quorval) -o write_fixture
 *   ./write_fixture > quorval/tests/testthat/fixture.R
 */
#include <quorval.h>

#include <stdio.h>
#include <string.h>

static void print_vector(const char *name, const double *values, int count, const char *end)
{
    int j;
    printf("    %s = c(", name);
    for (j = 0; j < count; ++j)
        printf("%s%a", j == 0 ? "" : ", ", values[j]);
    printf(")%s\n", end);
}

/* Irregular points, both signs, the origin among them, h varying. */
static void write_line(void)
{
    enum { n_points = 9 };
    const int n_terms = 300, points = n_points, seed = 20261222;
    double h[n_points], t[n_points], out[n_points];
    int j;
    for (j = 0; j < n_points; ++j) {
        t[j] = (j * j) / 16.0 - 1.0;
        h[j] = 0.15 + 0.0875 * j;
        out[j] = 0.0;
    }
    core_1d_seeded(h, t, &n_terms, &points, out, &seed);
    printf("fixture_line <- list(\n");
    print_vector("h", h, n_points, ",");
    print_vector("t", t, n_points, ",");
    printf("    n_terms = %d, seed = %d,\n", n_terms, seed);
    print_vector("value", out, n_points, ")");
}

/* A grid of different sides and distinct x and y, h varying along both, so
 * that any mix-up of the axes or of the storage order shows. Values are
 * listed node by node with y varying fastest, the library's own order. The
 * seed lies above 2^31, where an R integer cannot hold it. */
static void write_grid(void)
{
    enum { n_x = 3, n_y = 4 };
    const unsigned seed_bits = 3000000000u;
    const int n_terms = 200, nx = n_x, ny = n_y;
    int seed;
    double h[n_x * n_y], x[n_x], y[n_y], out[n_x * n_y];
    int k, l;
    memcpy(&seed, &seed_bits, sizeof seed); /* the library reads the 32 bits as unsigned */
    for (k = 0; k < n_x; ++k)
        x[k] = 0.25 + 0.5 * k;
    for (l = 0; l < n_y; ++l)
        y[l] = -0.375 * l;
    for (k = 0; k < n_x; ++k)
        for (l = 0; l < n_y; ++l) {
            h[k * n_y + l] = 0.2 + 0.2 * k + 0.05 * l;
            out[k * n_y + l] = 0.0;
        }
    core_2d_seeded(h, x, y, &n_terms, &nx, &ny, out, &seed);
    printf("fixture_grid <- list(\n");
    print_vector("h_y_fastest", h, n_x * n_y, ",");
    print_vector("x", x, n_x, ",");
    print_vector("y", y, n_y, ",");
    printf("    n_terms = %d, seed = %u,\n", n_terms, seed_bits);
    print_vector("value_y_fastest", out, n_x * n_y, ")");
}

int main(void)
{
    printf("# Written by r/write_fixture.c from the seeded C kernels; do not edit.\n");
    write_line();
    write_grid();
    return 0;
}
