#!/usr/bin/env bash
# r/build-tarball.sh DIR -- writes DIR/quorval_VERSION.tar.gz, the R package's
# source tarball with the library's sources bundled (src/ and include/,
# copied into the package's src/library as they are now), so that
# `R CMD INSTALL quorval_VERSION.tar.gz` builds the library with R's own
# toolchain on a machine that has only R, and SLEEF and FFTW 3 where found.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: r/build-tarball.sh DIR" >&2
    exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

# The package's version is the library's: a tarball whose DESCRIPTION says
# otherwise would bundle sources of another release than it claims.
library_version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt" | head -n 1)
package_version=$(sed -n 's/^Version: *//p' "$root/r/quorval/DESCRIPTION")
if [ "$library_version" != "$package_version" ]; then
    echo "build-tarball: r/quorval/DESCRIPTION has Version $package_version," \
        "the library (CMakeLists.txt) $library_version" >&2
    exit 1
fi

# The package's configure compiles every .cpp file it is given, choosing
# among the per-ISA kernels as src/CMakeLists.txt does: a source file that
# CMake does not build would be built here all the same, so stop on one.
(cd "$root/src" && find . -name '*.cpp' | sed 's|^\./||') | while read -r source; do
    if ! grep -qF "$source" "$root/src/CMakeLists.txt"; then
        echo "build-tarball: src/$source is not in src/CMakeLists.txt;" \
            "the package's configure would build it" >&2
        exit 1
    fi
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -R "$root/r/quorval" "$stage/quorval"
# Leftovers of an install from the repository's directory (which builds in place).
rm -rf "$stage/quorval/src/library" "$stage/quorval/src/Makevars"
rm -f "$stage"/quorval/src/*.o "$stage"/quorval/src/*.so
mkdir -p "$stage/quorval/src/library/src"
cp -R "$root/include" "$stage/quorval/src/library/include"
(cd "$root/src" && find . \( -name '*.cpp' -o -name '*.h' \) -print | tar -cf - -T -) |
    (cd "$stage/quorval/src/library/src" && tar -xf -)
# The library's own licence and the repository's, beside the sources.
cp "$root/LICENSE" "$stage/quorval/src/library/LICENSE"

(cd "$stage" && R CMD build --no-manual --no-build-vignettes quorval >/dev/null)
mv "$stage/quorval_${package_version}.tar.gz" "$out/"
echo "$out/quorval_${package_version}.tar.gz"
