/* The README's first example: a path of 1000 points whose h rises from 0.2
 * to 0.8, printed as CSV lines t,value. */
#include <quorval.h>
#include <stdio.h>

int main(void)
{
    enum { n = 1000 };
    static double h[n], t[n], out[n]; /* out starts at zero */
    const int points = n, terms = 100 * n, seed = 42;
    for (int j = 0; j < n; ++j) {
        t[j] = j / (n - 1.0);
        h[j] = 0.2 + 0.6 * t[j];
    }
    core_1d_seeded(h, t, &terms, &points, out, &seed);
    for (int j = 0; j < n; ++j)
        printf("%g,%g\n", t[j], out[j]);
    return 0;
}
