#!/usr/bin/env bash
# Quorval against RandomFields (bench/peer/peer.R) on one core: builds the
# library with the tool preset, installs it into a scratch prefix as a user
# would, and runs the script pinned to CPU $QUORVAL_PEER_CPU (default: the
# last CPU, which takes fewer interrupts than CPU 0). About 10 minutes; too
# slow for CI, whose 49-peer stage runs --quick (seconds). `./dev.sh
# bench-peer` runs it too.
#
#   bench/peer/run.sh [--quick] [--series-only] [--head-scale=S] [--only=line|grid]
#   bench/peer/run.sh --constants [seeds]     the closed forms (constants.R)
#
# Needs r-base-core, r-cran-randomfields and the library's own build
# dependencies (./dev.sh demo installs those).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tool >/dev/null
cmake --build --preset tool -j "$(nproc)" >/dev/null
prefix="$PWD/build/tool/peer-prefix"
rm -rf "$prefix"
cmake --install build/tool --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# One core, one thread: R's BLAS and any OpenMP runtime would otherwise start
# a thread per CPU and share the pinned core with the simulation.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
cpu="${QUORVAL_PEER_CPU:-$(($(nproc --all) - 1))}"
if [ "${1:-}" = "--constants" ]; then
    exec taskset -c "$cpu" Rscript bench/peer/constants.R "${@:2}"
fi
exec taskset -c "$cpu" Rscript bench/peer/peer.R "$@"
