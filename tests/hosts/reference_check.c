/*
 * Reads a reference file as one forward stream, runs the caller's kernels on its line and grid
 * problems, and judges each result against the bound stored beside it. The line records must be
 * consumed before the grid records, because nothing rewinds the file. The two checks return -1 for
 * input they cannot parse, 0 for a pass and 1 for a mismatch, and the entry point folds these into
 * 0 or 1.
 */
#include "reference_check.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct comparison {
    int count, failures;
    double worst_diff, worst_ratio;
};

static void compare(struct comparison *c, double value, double reference, double bound,
                    double tolerance)
{
    const double diff = fabs(value - reference);
    /* A zero bound would divide by zero, so the ratio then falls back to the plain difference. */
    const double ratio = bound > 0.0 ? diff / bound : diff;
    /* NaN never passes: written as a negation so that it fails. */
    if (!(diff <= tolerance * bound))
        ++c->failures;
    if (!(diff <= c->worst_diff))
        c->worst_diff = diff;
    if (!(ratio <= c->worst_ratio))
        c->worst_ratio = ratio;
    ++c->count;
}

static int report(const char *kernel, const struct comparison *c, double tolerance)
{
    printf("%s: %d values, max |diff| %.3g, max |diff|/bound %.3g (allowed %.3g): %s\n", kernel,
           c->count, c->worst_diff, c->worst_ratio, tolerance, c->failures ? "FAIL" : "ok");
    return c->failures != 0;
}

static double *doubles(int n)
{
    /* A count of zero or less still asks for one element, since calloc may return null for a zero
       size. */
    return (double *)calloc(n > 0 ? (size_t)n : 1u, sizeof(double));
}

static int expect_tag(FILE *file, const char *tag)
{
    /* Fifteen characters and the terminator fill the array. %s skips leading white space, so the
       newline left after the last line record does not hide the grid tag. */
    char word[16];
    return fscanf(file, "%15s", word) == 1 && strcmp(word, tag) == 0;
}

static void skip_comments(FILE *file)
{
    int c;
    while ((c = fgetc(file)) == '#' || c == '\n')
        while (c != '\n' && c != EOF)
            c = fgetc(file);
    /* The character that ended the loop belongs to the first record, so it goes back for fscanf. */
    if (c != EOF)
        ungetc(c, file);
}

static int check_line(FILE *file, quorval_line_kernel line, double tolerance)
{
    struct comparison c = {0, 0, 0.0, 0.0};
    int n_terms, n_points, seed, j, bad = 0;
    double *h, *t, *out, *value, *bound;

    if (!expect_tag(file, "line") || fscanf(file, "%d %d %d", &n_terms, &n_points, &seed) != 3)
        return -1;
    h = doubles(n_points);
    t = doubles(n_points);
    out = doubles(n_points);
    value = doubles(n_points);
    bound = doubles(n_points);
    /* out takes the starting content, which the kernel updates in place. A short record ends the
       loop and keeps the kernel from running. */
    for (j = 0; j < n_points && !bad; ++j)
        bad = fscanf(file, "%lf %lf %lf %lf %lf", &h[j], &t[j], &out[j], &value[j], &bound[j]) != 5;
    if (!bad) {
        line(h, t, &n_terms, &n_points, out, &seed);
        for (j = 0; j < n_points; ++j)
            compare(&c, out[j], value[j], bound[j], tolerance);
    }
    free(h);
    free(t);
    free(out);
    free(value);
    free(bound);
    return bad ? -1 : report("line", &c, tolerance);
}

static int check_grid(FILE *file, quorval_grid_kernel grid, double tolerance)
{
    struct comparison c = {0, 0, 0.0, 0.0};
    int n_terms, n_x, n_y, seed, n_nodes, j, bad = 0;
    double *x, *y, *h, *out, *value, *bound;

    if (!expect_tag(file, "grid") || fscanf(file, "%d %d %d %d", &n_terms, &n_x, &n_y, &seed) != 4)
        return -1;
    n_nodes = n_x * n_y;
    x = doubles(n_x);
    y = doubles(n_y);
    h = doubles(n_nodes);
    out = doubles(n_nodes);
    value = doubles(n_nodes);
    bound = doubles(n_nodes);
    for (j = 0; j < n_x && !bad; ++j)
        bad = fscanf(file, "%lf", &x[j]) != 1;
    for (j = 0; j < n_y && !bad; ++j)
        bad = fscanf(file, "%lf", &y[j]) != 1;
    for (j = 0; j < n_nodes && !bad; ++j)
        bad = fscanf(file, "%lf %lf %lf %lf", &h[j], &out[j], &value[j], &bound[j]) != 4;
    if (!bad) {
        grid(h, x, y, &n_terms, &n_x, &n_y, out, &seed);
        for (j = 0; j < n_nodes; ++j)
            compare(&c, out[j], value[j], bound[j], tolerance);
    }
    free(x);
    free(y);
    free(h);
    free(out);
    free(value);
    free(bound);
    return bad ? -1 : report("grid", &c, tolerance);
}

int quorval_check_reference(const char *path, quorval_line_kernel line,
                            quorval_grid_kernel grid, double tolerance)
{
    int line_result, grid_result;
    FILE *file = fopen(path, "r");
    if (!file) {
        perror(path);
        return 1;
    }
    skip_comments(file);
    line_result = check_line(file, line, tolerance);
    /* A mismatch in the line results still lets the grid run, so both reports appear; after a
       parse failure the stream position is unknown. */
    grid_result = line_result < 0 ? -1 : check_grid(file, grid, tolerance);
    fclose(file);
    if (line_result < 0 || grid_result < 0) {
        fprintf(stderr, "%s: not a reference file\n", path);
        return 1;
    }
    return line_result || grid_result;
}
