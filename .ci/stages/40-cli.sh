# The quorval tool needs CLI11, libpng, Cairo and NetCDF. The dev stage
# builds it and its tests run in that stage's ctest; this stage makes sure a
# missing package did not quietly leave the tool out of that build.
case "$1" in
packages) echo "libcli11-dev libpng-dev libcairo2-dev libnetcdf-dev util-linux help2man man-db" ;;
run)
    set -euo pipefail
    tool=build/dev/tools/quorval
    if [ ! -x "$tool" ]; then
        echo "40-cli: $tool was not built (see the CMake message about CLI11 and libpng)" >&2
        exit 1
    fi
    "$tool" --version
    # The default threads are the CPUs of the affinity mask, as under a
    # batch system's cpuset, not every core of the machine.
    verbose=$(taskset -c 0 "$tool" grid --nx 16 --ny 16 --seed 1 --verbose --output /dev/null 2>&1)
    if ! grep -q "each call on up to 1 thread$" <<<"$verbose"; then
        echo "40-cli: under taskset -c 0 the tool did not default to one thread:" >&2
        echo "$verbose" >&2
        exit 1
    fi
    # cmake --install puts the man page and the bash completion where man
    # and bash-completion look for them.
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install build/dev --prefix "$prefix" >/dev/null
    page="$prefix/share/man/man1/quorval.1"
    completion="$prefix/share/bash-completion/completions/quorval"
    for file in "$page" "$completion"; do
        [ -s "$file" ] || { echo "40-cli: cmake --install did not install $file" >&2; exit 1; }
    done
    MANWIDTH=100 man -l "$page" | grep -q -- "--series-only" ||
        { echo "40-cli: the man page lacks the options" >&2; exit 1; }
    bash -c "source '$completion'; COMP_WORDS=(quorval gr); COMP_CWORD=1; _quorval;
             [ \"\${COMPREPLY[*]}\" = grid ]" ||
        { echo "40-cli: the installed completion does not complete 'gr' to grid" >&2; exit 1; }
    ;;
esac
