# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery): any stray access, leak or undefined operation fails the
# test that hit it. The sanitizer runtimes come with g++.
case "$1" in
packages) ;;
run)
    set -euo pipefail
    start=$SECONDS
    bash .ci/preset_suite.sh asan
    echo "60-asan: $((SECONDS - start)) s"
    ;;
esac
