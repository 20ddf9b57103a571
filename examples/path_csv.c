/* Simulates one path of a multifractional process on [0, 1] whose exponent
 * rises from 0.2 to 0.8, and writes it as CSV (t,h,value) to standard output
 * or to the file named by the first argument. */
#include <quorval.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    enum { n_points = 512 };
    const int points = n_points, terms = 100 * n_points, seed = 20261222;
    static double h[n_points], t[n_points], out[n_points];
    FILE *csv = stdout;
    int j;

    for (j = 0; j < n_points; ++j) {
        t[j] = (double)j / (n_points - 1);
        h[j] = 0.2 + 0.6 * t[j];
        out[j] = 0.0; /* out is accumulated into: start from zeros */
    }
    core_1d_seeded(h, t, &terms, &points, out, &seed);

    if (argc > 1 && (csv = fopen(argv[1], "w")) == NULL) {
        perror(argv[1]);
        return 1;
    }
    fprintf(csv, "t,h,value\n");
    for (j = 0; j < n_points; ++j)
        fprintf(csv, "%.17g,%.17g,%.17g\n", t[j], h[j], out[j]);
    if (csv != stdout)
        fclose(csv);
    fprintf(stderr, "quorval %s: %d points, %d terms, seed %d\n", quorval_version_string(),
            points, terms, seed);
    return 0;
}
