#!/usr/bin/env bash
# Quorval against RandomFields (bench/peer/peer.R) on one core: builds the
# library with the tool preset, installs it into a scratch prefix as a user
# would, and runs the script pinned to CPU $QUORVAL_PEER_CPU (default 0).
# Slow (minutes), so no CI stage runs it.
#
#   bench/peer/run.sh [--quick] [--series-only]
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
exec taskset -c "${QUORVAL_PEER_CPU:-0}" Rscript bench/peer/peer.R "$@"
