# The whole test suite on the default build (SLEEF paths), warnings as errors.
case "$1" in
packages) ;;
run) bash .ci/preset_suite.sh dev ;;
esac
