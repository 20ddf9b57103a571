# The peer benchmark (bench/peer/run.sh) end to end at its smallest shapes:
# the library installed into a scratch prefix, RandomFields and Quorval in
# one R process on one core. --quick takes a few seconds (the tool preset is
# already built by 47-readme's ./dev.sh demo); its figures mean nothing, but
# it fails if either tool's call fails, a realisation is not finite or the
# remainder did not apply. The full run (about 10 minutes) is not CI's.
case "$1" in
packages) echo r-base-core r-cran-randomfields ;;
run)
    set -euo pipefail
    bench/peer/run.sh --quick
    ;;
esac
