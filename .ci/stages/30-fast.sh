# The fast twins need FFTW 3 (double precision); their tests run in the dev
# stage's ctest with everything else, so this stage only names the package.
case "$1" in
packages) echo libfftw3-dev ;;
run) ;;
esac
