/* Uses the installed header and library: one short seeded path, and the
 * header's version against the library's. */
#include <quorval.h>

#include <math.h>
#include <stdio.h>

int main(void)
{
    const double h[3] = {0.3, 0.5, 0.7}, t[3] = {0.25, 0.5, 1.0};
    const int terms = 1000, points = 3, seed = 42;
    double out[3] = {0.0, 0.0, 0.0};
    int j, finite = 1;

    core_1d_seeded(h, t, &terms, &points, out, &seed);
    for (j = 0; j < points; ++j)
        finite = finite && isfinite(out[j]) && out[j] != 0.0;
    printf("quorval %s: %g %g %g\n", quorval_version_string(), out[0], out[1], out[2]);
    if (quorval_version_number() != QUORVAL_VERSION_NUMBER) {
        fprintf(stderr, "header %d, library %d\n", QUORVAL_VERSION_NUMBER,
                quorval_version_number());
        return 1;
    }
    return finite ? 0 : 1;
}
