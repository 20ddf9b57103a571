/* The public header compiled as strict C99 with every warning an error: a
 * C host must be able to include it as it is. Calling each function once
 * also checks that the declarations link against the library. */
#include <quorval.h>

#include <stdio.h>

int main(void)
{
    const double h[2] = {0.25, 0.75}, t[2] = {0.5, 1.0}, x[1] = {0.5}, y[2] = {0.0, 0.5};
    const int terms = 100, points = 2, n_x = 1, n_y = 2, seed = 7;
    double line[2] = {0.0, 0.0}, grid[2] = {0.0, 0.0};

    core_1d_seeded(h, t, &terms, &points, line, &seed);
    core_2d_seeded(h, x, y, &terms, &n_x, &n_y, grid, &seed);
    core_1d(h, t, &terms, &points, line);
    core_2d(h, x, y, &terms, &n_x, &n_y, grid);
    printf("quorval %s\n", quorval_version_string());
    return quorval_version_number() == QUORVAL_VERSION_NUMBER ? 0 : 1;
}
