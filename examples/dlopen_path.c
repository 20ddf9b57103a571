/* The C overview's run-time loading example (docs/c-api.md): the library is opened by name, as an
 * interpreter or a plugin host does, and every step is checked, so a missing
 * library or symbol is an error message rather than a crash.
 *   cc dlopen_path.c -o dlopen_path -ldl */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef void line_kernel(const double *, const double *, const int *, const int *, double *,
                         const int *);

int main(void)
{
    enum { n = 512 };
    static double h[n], t[n], out[n];
    const int n_terms = 100 * n, n_points = n, seed = 42;
    for (int j = 0; j < n; ++j) {
        t[j] = j / (n - 1.0);
        h[j] = 0.5;
    }

    void *library = dlopen("libQuorval.so.0", RTLD_NOW);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void *symbol = dlsym(library, "core_1d_seeded");
    if (!symbol) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    line_kernel *line;
    memcpy(&line, &symbol, sizeof line); /* POSIX: an object pointer converts to a function */
    line(h, t, &n_terms, &n_points, out, &seed);

    printf("X(1) = %.17g\n", out[n - 1]);
    dlclose(library);
    return 0;
}
