/* A Windows host: loads Quorval.dll with LoadLibrary, looks the kernels up
 * with GetProcAddress and checks them against the results of the Linux
 * build for the same seeds.
 *
 *   quorval_windows_host DLL REFERENCE
 *
 * The two builds run different elementary functions (SLEEF or glibc on
 * Linux, the C runtime's on Windows), so their last bits differ; each value
 * must lie within 1e-12 of its bound, 2 * (|out0| + sum |term|) times the
 * grid's normalising factor. */
#include "reference_check.h"

#include <windows.h>

#include <stdio.h>

/* The accuracy that two correct builds owe each other, relative to the size
 * of the series at the point. */
static const double tolerance = 1e-12;

/* GetProcAddress returns a generic function pointer; casting through
 * void (*)(void), which matches every function type, says that the
 * signature is known. */
typedef void (*any_function)(void);

static any_function lookup(HMODULE library, const char *name)
{
    any_function function = (any_function)(void (*)(void))GetProcAddress(library, name);
    if (!function)
        fprintf(stderr, "%s: not exported (error %lu)\n", name, (unsigned long)GetLastError());
    return function;
}

int main(int argc, char **argv)
{
    HMODULE library;
    any_function line, grid, version;

    if (argc != 3) {
        fprintf(stderr, "usage: quorval_windows_host DLL REFERENCE\n");
        return 2;
    }
    library = LoadLibraryA(argv[1]);
    if (!library) {
        fprintf(stderr, "%s: LoadLibrary failed (error %lu)\n", argv[1],
                (unsigned long)GetLastError());
        return 1;
    }
    line = lookup(library, "core_1d_seeded");
    grid = lookup(library, "core_2d_seeded");
    version = lookup(library, "quorval_version_string");
    if (!line || !grid || !version)
        return 1;
    printf("Windows host (LoadLibrary): quorval %s\n", ((const char *(*)(void))version)());
    return quorval_check_reference(argv[2], (quorval_line_kernel)line, (quorval_grid_kernel)grid,
                                   tolerance);
}
