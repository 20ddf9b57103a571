/* The complete realisation of a field: the series' terms, then the Gaussian
 * remainder beyond them, on a 128 x 128 grid whose h rises from 0.2 to 0.8
 * along x. Prints the mean squared step between neighbours along y in the
 * first and last columns of x: rough where h is small, smooth where it is
 * large. */
#include <quorval.h>

#include <stdio.h>

int main(void)
{
    enum { n = 128 };
    static double h[n * n], x[n], y[n], out[n * n]; /* out starts at zero */
    const int n_x = n, n_y = n, n_terms = (n - 1) * (n - 1), seed = 7;
    for (int k = 0; k < n; ++k)
        x[k] = y[k] = k / (n - 1.0);
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
            h[k * n + l] = 0.2 + 0.6 * x[k];
    /* the complete realisation: N series terms, then the remainder beyond them */
    core_2d_fast(h, x, y, &n_terms, &n_x, &n_y, out, &seed);
    int status = core_2d_remainder(h, x, y, &n_terms, &n_x, &n_y, out, &seed);
    if (status != 0) {
        fprintf(stderr, "the remainder did not apply (status %d)\n", status);
        return 1;
    }
    double rough = 0.0, smooth = 0.0;
    for (int l = 0; l + 1 < n; ++l) {
        const double first = out[l + 1] - out[l];
        const double last = out[(n - 1) * n + l + 1] - out[(n - 1) * n + l];
        rough += first * first / (n - 1);
        smooth += last * last / (n - 1);
    }
    printf("mean squared step along y: %.3g at h = 0.2, %.3g at h = 0.8\n", rough, smooth);
    return rough > 4.0 * smooth ? 0 : 1;
}
