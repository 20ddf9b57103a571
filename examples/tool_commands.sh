# The README's command-line examples, run as they stand by run_examples.sh
# (which writes times.txt and exponents.txt first).
quorval line --points 2000 --h 0.2:0.8 --output path.csv --plot path.svg
quorval line --t times.txt --h @exponents.txt --paths 4 --seed 7 > paths.csv
quorval grid --nx 512 --ny 256 --x 0:2 --h 0.3:0.7 --output field.nc --image field.png
quorval --version          # e.g. "quorval 0.1.0 (avx2)": version and instruction-set path
