# The portable build (no SLEEF), warnings as errors, with its test suite.
case "$1" in
packages) ;;
run) bash .ci/preset_suite.sh portable ;;
esac
