"""Simulates a multifractional path whose exponent rises from 0.2 to 0.8 and
a small field, and writes the path as CSV (t,h,value).

    python3 example.py [PATH.csv] [--library LIBRARY]

Without --library the module finds the library next to itself or by the
usual library search (LD_LIBRARY_PATH, the system's library directories).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quorval  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", nargs="?", default="path.csv")
    parser.add_argument("--library", help="path of the Quorval shared library")
    args = parser.parse_args()
    try:
        quorval.load(args.library)
    except OSError as error:
        sys.stderr.write("example.py: %s\nbuild it with cmake --preset release && cmake --build "
                         "--preset release, then pass --library build/release/src/libQuorval.so\n" % error)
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
