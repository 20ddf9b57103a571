#!/usr/bin/env bash
# Developer entry point.
#   ./dev.sh demo    build the library and the tool, and run the main job
#   ./dev.sh test    everything CI runs: every stage in .ci/stages, in order
#   ./dev.sh bench   build and run the benchmarks
#   ./dev.sh bench-floor [cpu]    the complete field against one FFT of Stein's
#                    embedding, the line against numpy Davies-Harte (bench/floor)
#   ./dev.sh bench-peer [flags]   Quorval against RandomFields on one core
#                    (bench/peer/run.sh; about 10 minutes)
# Missing Debian packages are installed with apt-get when run as root;
# otherwise the script names them and stops.
set -euo pipefail
cd "$(dirname "$0")"

stages=(.ci/stages/*.sh)

# What building the library needs, what the tests and benchmarks add, and
# those each stage names.
build_packages=(cmake ninja-build g++ pkg-config libsleef-dev)
test_packages=(libgtest-dev libbenchmark-dev)

# How long to wait for another package manager's lock, in seconds.
lock_wait=600

# apt-get waits for a held dpkg lock with DPkg::Lock::Timeout, but gives up
# at once on the package lists' and the download cache's locks (apt 2.6):
# those are retried here while another apt-get holds them.
apt_get() {
    local log waited=0
    log=$(mktemp)
    while ! apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1 | tee "$log"; do
        if ! grep -q "Could not get lock" "$log" || [ "$waited" -ge "$lock_wait" ]; then
            rm -f "$log"
            return 1
        fi
        echo "dev.sh: another package manager holds its lock; trying again in 10 s" >&2
        sleep 10
        waited=$((waited + 10))
    done
    rm -f "$log"
}

# ensure_packages PACKAGE... -- STAGE...: the packages, and those the stages name.
ensure_packages() {
    local wanted=() missing=() stage pkg
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        wanted+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    for stage in "$@"; do
        # shellcheck disable=SC2207
        wanted+=($(bash "$stage" packages))
    done
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "dev.sh: installing ${missing[*]}"
        apt_get update -qq
        DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "dev.sh: missing Debian packages: ${missing[*]}" >&2
        echo "dev.sh: install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}

case "${1:-}" in
demo)
    # The library and the tool only: no tests, benchmarks or examples.
    ensure_packages "${build_packages[@]}" -- .ci/stages/30-fast.sh .ci/stages/40-cli.sh
    build_preset tool
    ./build/tool/tools/quorval demo
    ;;
test)
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" -- "${stages[@]}"
    for stage in "${stages[@]}"; do
        echo "==== $(basename "$stage" .sh)"
        bash "$stage" run
    done
    ;;
bench)
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" -- .ci/stages/30-fast.sh
    build_preset release
    # The direct kernels against the literal loop, then the fast twins
    # against the direct kernels; the flags go to both.
    ./build/release/bench/quorval_bench "${@:2}"
    ./build/release/bench/quorval_bench_fast "${@:2}"
    ;;
bench-floor)
    # The complete grid and line against the floor of an exact method, on
    # one core (bench/floor/run.sh); the line's reference needs scipy.
    ensure_packages "${build_packages[@]}" "${test_packages[@]}" python3-numpy python3-scipy \
        -- .ci/stages/30-fast.sh
    build_preset release
    bench/floor/run.sh build/release "${2:-2}"
    ;;
bench-peer)
    # The tool preset's library, installed into a scratch prefix, against the
    # R package RandomFields in one R process pinned to one core.
    # R and RandomFields are what the 49-peer stage names.
    ensure_packages "${build_packages[@]}" -- \
        .ci/stages/30-fast.sh .ci/stages/40-cli.sh .ci/stages/49-peer.sh
    bench/peer/run.sh "${@:2}"
    ;;
*)
    echo "usage: ./dev.sh demo | test | bench [benchmark flags] | bench-floor [cpu] | bench-peer [flags]" >&2
    exit 2
    ;;
esac
