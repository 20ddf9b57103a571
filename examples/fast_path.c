/* The fast twin against the seeded kernel it stands in for: the same path of
 * 1000 evenly spaced points, summed both ways, and the largest difference. */
#include <quorval.h>

#include <math.h>
#include <stdio.h>

int main(void)
{
    enum { n = 1000 };
    static double h[n], t[n], direct[n], out[n]; /* both start at zero */
    const int n_points = n, n_terms = 100 * n, seed = 42;
    double largest = 0.0, difference = 0.0;
    for (int j = 0; j < n; ++j) {
        t[j] = j / (n - 1.0);
        h[j] = 0.5;
    }
    core_1d_seeded(h, t, &n_terms, &n_points, direct, &seed);
    /* the same path as core_1d_seeded(h, t, &n_terms, &n_points, out, &seed) */
    core_1d_fast(h, t, &n_terms, &n_points, out, &seed);
    for (int j = 0; j < n; ++j) {
        largest = fmax(largest, fabs(direct[j]));
        difference = fmax(difference, fabs(out[j] - direct[j]));
    }
    printf("largest |X| %.3g, largest |fast - direct| %.3g\n", largest, difference);
    return difference <= 1e-9 * largest ? 0 : 1;
}
