# The Windows DLL, cross-compiled with mingw-w64 (portable path, no SLEEF):
# its export table, and a Windows host run under Wine that compares it with
# the Linux build's results for the same seeds.
case "$1" in
packages) echo g++-mingw-w64-x86-64-posix wine wine64 ;;
run)
    set -euo pipefail
    seconds() { date +%s.%N; }
    since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f s", b - a }'; }

    # The Linux results the Windows build is held to.
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)" --target quorval_host_reference
    reference=build/windows-cross-linux-reference.txt
    build/dev/tests/hosts/quorval_host_reference "$reference"

    start=$(seconds)
    cmake --preset windows-cross -DQUORVAL_LINUX_REFERENCE="$PWD/$reference" >/dev/null
    cmake --build --preset windows-cross -j "$(nproc)"
    echo "50-windows: cross build $(since "$start")"

    # A fresh Wine prefix, so that the run shows what Wine's first start costs.
    rm -rf build/windows-cross/wineprefix
    start=$(seconds)
    ctest --preset windows-cross
    echo "50-windows: export check and Wine host (first Wine start included) $(since "$start")"
    ;;
esac
