# Configures, builds and tests one CMake preset: bash .ci/preset_suite.sh NAME
set -euo pipefail
cmake --preset "$1" >/dev/null
cmake --build --preset "$1" -j "$(nproc)"
ctest --preset "$1" -j "$(nproc)"
