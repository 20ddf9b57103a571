/* A C host that loads the library at run time, as a plugin host or an
 * interpreter does, and checks the seeded kernels against the reference.
 *
 *   quorval_c_dlopen_host LIBRARY REFERENCE
 */
#include "reference_check.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* dlsym returns an object pointer; POSIX guarantees that it converts to a
 * function pointer, and a memcpy says so without a cast that ISO C lacks. */
static int lookup(void *library, const char *name, void *function, size_t size)
{
    void *symbol = dlsym(library, name);
    if (!symbol) {
        fprintf(stderr, "%s: %s\n", name, dlerror());
        return 0;
    }
    memcpy(function, &symbol, size);
    return 1;
}

int main(int argc, char **argv)
{
    quorval_line_kernel line;
    quorval_grid_kernel grid;
    const char *(*version_string)(void);
    void *library;
    int result;

    if (argc != 3) {
        fprintf(stderr, "usage: quorval_c_dlopen_host LIBRARY REFERENCE\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    if (!lookup(library, "core_1d_seeded", &line, sizeof line) ||
        !lookup(library, "core_2d_seeded", &grid, sizeof grid) ||
        !lookup(library, "quorval_version_string", &version_string, sizeof version_string))
        return 1;
    printf("C host (dlopen): quorval %s\n", version_string());
    /* The same library on the same machine: the same bits. */
    result = quorval_check_reference(argv[2], line, grid, 0.0);
    dlclose(library);
    return result;
}
