#!/usr/bin/env bash
# Developer entry point.
#   ./dev.sh demo    build and run the main job
#   ./dev.sh test    everything CI runs: every stage in .ci/stages, in order
#   ./dev.sh bench   build and run the benchmarks
# Missing Debian packages are installed with apt-get when run as root;
# otherwise the script names them and stops.
set -euo pipefail
cd "$(dirname "$0")"

stages=(.ci/stages/*.sh)

# Packages every stage needs, plus those each stage names.
base_packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libsleef-dev)

ensure_packages() {
    local wanted=("${base_packages[@]}") missing=() stage pkg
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
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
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
    ensure_packages .ci/stages/10-dev.sh .ci/stages/40-cli.sh
    build_preset release
    ./build/release/tools/quorval demo
    ;;
test)
    ensure_packages "${stages[@]}"
    for stage in "${stages[@]}"; do
        echo "==== $(basename "$stage" .sh)"
        bash "$stage" run
    done
    ;;
bench)
    ensure_packages .ci/stages/10-dev.sh
    build_preset release
    ./build/release/bench/quorval_bench "${@:2}"
    ;;
*)
    echo "usage: ./dev.sh demo | test | bench [benchmark flags]" >&2
    exit 2
    ;;
esac
