"""Simulates a multifractional path whose exponent rises from 0.2 to 0.8 and
a small field, and writes the path as CSV (t,h,value).

    python3 example.py [PATH.csv] [--library LIBRARY]

Without --library it takes the library of an installed quorval package (pip
install . or cmake --install), else the usual library search
(LD_LIBRARY_PATH, the system's directories), else the one that ./dev.sh demo
or a preset build left in this checkout's build/ tree.
"""
import argparse
import os
import sys

# Python puts this file's directory first on sys.path, which would hide an
# installed package (and the library inside it) behind the sources here.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]
try:
    import quorval
except ImportError:  # not installed: the package beside this file
    sys.path.insert(0, HERE)
    import quorval

# The build trees of this checkout, the release preset first (./dev.sh demo).
BUILT_LIBRARIES = [os.path.join(HERE, "..", "build", preset, "src", name)
                   for preset in ("release", "dev") for name in ("libQuorval.so", "Quorval.dll")]


def load_library(path):
    if path is not None:
        return quorval.load(path)
    try:
        return quorval.load()
    except OSError as error:
        for built in BUILT_LIBRARIES:
            if os.path.exists(built):
                return quorval.load(built)
        raise error


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", nargs="?", default="path.csv")
    parser.add_argument("--library", help="path of the Quorval shared library")
    args = parser.parse_args()
    try:
        load_library(args.library)
    except OSError as error:
        sys.stderr.write("example.py: %s\nbuild it with ./dev.sh demo (or pip install .), or pass "
                         "--library PATH\n" % error)
        return 1

    n_points, seed = 512, 20261222
    t = [j / (n_points - 1) for j in range(n_points)]
    h = [0.2 + 0.6 * v for v in t]
    path = quorval.core_1d_seeded(h, t, 100 * n_points, seed)

    x = [k / 31 for k in range(32)]
    field = quorval.core_2d_seeded(0.5, x, x, 20000, seed)  # one h for every node

    with open(args.csv, "w") as csv:
        csv.write("t,h,value\n")
        for row in zip(t, h, path):
            csv.write("%.17g,%.17g,%.17g\n" % row)
    # With numpy the field is shaped (len(x), len(y)); as a list it is flat,
    # y varying fastest.
    node = field[3, 5] if quorval.numpy is not None else field[3 * len(x) + 5]
    print("quorval %s, %s: %d points written to %s, values %.3f to %.3f; field node (3, 5) %.3f"
          % (quorval.version(), "numpy" if quorval.numpy is not None else "lists", n_points,
             args.csv, min(path), max(path), node))
    return 0


if __name__ == "__main__":
    sys.exit(main())
