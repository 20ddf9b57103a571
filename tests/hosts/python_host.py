"""A Python host: the quorval ctypes module against the reference file.

    python3 python_host.py MODULE_DIR LIBRARY REFERENCE [--without-numpy]

--without-numpy hides numpy, so that the plain-list path runs even where
numpy is installed.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time


def read_reference(path):
    with open(path) as file:
        words = [w for line in file if not line.startswith("#") for w in line.split()]
    words.reverse()
    take = words.pop

    def numbers(count, columns):
        rows = [[float(take()) for _ in range(columns)] for _ in range(count)]
        return [list(column) for column in zip(*rows)] if rows else [[]] * columns

    assert take() == "line"
    n_terms, n_points, seed = int(take()), int(take()), int(take())
    h, t, out0, value, bound = numbers(n_points, 5)
    line = dict(n_terms=n_terms, seed=seed, h=h, t=t, out0=out0, value=value, bound=bound)
    assert take() == "grid"
    n_terms, n_x, n_y, seed = int(take()), int(take()), int(take()), int(take())
    (x,) = numbers(n_x, 1)
    (y,) = numbers(n_y, 1)
    h, out0, value, bound = numbers(n_x * n_y, 4)
    grid = dict(n_terms=n_terms, seed=seed, x=x, y=y, h=h, out0=out0, value=value, bound=bound)
    return line, grid


def flat(values):
    return values.reshape(-1).tolist() if hasattr(values, "reshape") else list(values)


def report(kernel, values, reference):
    values = flat(values)
    worst = max(abs(a - b) for a, b in zip(values, reference))
    same = len(values) == len(reference) and all(a == b for a, b in zip(values, reference))
    print("%s: %d values, max |diff| %.3g: %s" % (kernel, len(values), worst,
                                                  "ok" if same else "FAIL"))
    return same


def check_clock_seeded(quorval, h, t):
    """core_1d seeds from the clock in whole seconds: it matches core_1d_seeded
    with that second as the seed, for a call that stays within one second."""
    for _ in range(5):
        # The library's time() may read a coarse clock a few milliseconds
        # behind time.time(): start well inside a second.
        while not 0.1 < time.time() % 1.0 < 0.5:
            time.sleep(0.02)
        before = int(time.time())
        clocked = flat(quorval.core_1d(h, t, 50))
        if int(time.time()) == before:
            seeded = flat(quorval.core_1d_seeded(h, t, 50, before))
            same = clocked == seeded
            print("core_1d: the clock's second as the seed: %s" % ("ok" if same else "FAIL"))
            return same
    print("core_1d: the clock kept crossing a second; not checked")
    return True


def check_arguments(quorval, t):
    """The wrapper refuses what the library would overrun, and maps any
    Python int onto the seed's 32 bits."""
    ok = True
    for bad in (lambda: quorval.core_1d_seeded([0.5, 0.5], t, 10, 1),
                lambda: quorval.core_1d_seeded(0.5, t, 10, 1, out=[0.0]),
                lambda: quorval.core_2d_seeded([0.5], [0.0, 1.0], [0.0], 10, 1),
                lambda: quorval.core_1d_seeded(0.5, t, 2**31, 1)):
        try:
            bad()
            ok = False
        except ValueError:
            pass
    same = lambda a, b: flat(quorval.core_1d_seeded(0.5, t, 20, a)) == \
        flat(quorval.core_1d_seeded(0.5, t, 20, b))
    ok = ok and same(5, 5 + 2**32) and same(-1, 2**32 - 1) and not same(5, 6)
    print("argument checks and seed bits: %s" % ("ok" if ok else "FAIL"))
    return ok


def check_default_kernels(quorval, t):
    """path() and field() run the fast twins, or the direct kernels with
    exact=True, then add the remainder unless remainder=False; the twins agree
    with the direct kernels within their bound. draws=15: the functions
    without _draws, which this host calls directly."""
    n = 200
    even = [-1.0 + 3.0 * j / (n - 1) for j in range(n)]
    fast = flat(quorval.path(0.4, even, 4000, 11, remainder=False, draws=15))
    ok = fast == flat(quorval.core_1d_fast(0.4, even, 4000, 11))
    exact = flat(quorval.path(0.4, even, 4000, 11, exact=True, remainder=False, draws=15))
    ok = ok and exact == flat(quorval.core_1d_seeded(0.4, even, 4000, 11))
    # Each term is at most 2 Gamma^-(h+1/2) in size: a loose scale for the bound.
    ok = ok and max(abs(a - b) for a, b in zip(fast, exact)) < 1e-9
    complete = quorval.path(0.4, even, 4000, 11, draws=15)
    out, status = quorval.core_1d_remainder(0.4, even, 4000, 11,
                                            out=quorval.core_1d_fast(0.4, even, 4000, 11))
    ok = ok and status == 0 and complete.remainder_added and flat(complete) == flat(out)
    grid = flat(quorval.field(0.4, even[:20], even[:30], 3000, 11, remainder=False, draws=15))
    ok = ok and grid == flat(quorval.core_2d_fast(0.4, even[:20], even[:30], 3000, 11))
    x, y = [j / 19.0 for j in range(20)], [(j - 10) / 29.0 for j in range(30)]
    complete = quorval.field(0.4, x, y, 3000, 11, draws=15)
    out, status = quorval.core_2d_remainder(0.4, x, y, 3000, 11,
                                            out=quorval.core_2d_fast(0.4, x, y, 3000, 11))
    ok = ok and status == 0 and complete.remainder_added and flat(complete) == flat(out)
    print("path() and field(): the fast twins and the remainder by default: %s"
          % ("ok" if ok else "FAIL"))
    return ok


def check_found_inside_package(module_dir, library):
    """With no path given, a copy of the library inside the package wins."""
    beside = tempfile.mkdtemp()
    try:
        package = os.path.join(beside, "quorval")
        shutil.copytree(os.path.join(module_dir, "quorval"), package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(library, os.path.join(package, "libQuorval.so"))
        environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        found = subprocess.run(
            [sys.executable, "-c", "import quorval; print(quorval.Library().cdll._name)"],
            cwd=beside, env=environment, capture_output=True, text=True).stdout.strip()
        ok = os.path.dirname(found) == package
        print("library found inside the package: %s" % ("ok" if ok else "FAIL (%r)" % found))
        return ok
    finally:
        shutil.rmtree(beside)


def main():
    module_dir, library, reference = sys.argv[1:4]
    if "--without-numpy" in sys.argv[4:]:
        sys.modules["numpy"] = None  # makes `import numpy` fail
    sys.path.insert(0, module_dir)
    import quorval

    quorval.load(library)
    mode = "numpy arrays" if quorval.numpy is not None else "plain lists"
    print("Python host (ctypes, %s): quorval %s" % (mode, quorval.version()))
    line, grid = read_reference(reference)

    out = list(line["out0"])
    if quorval.numpy is not None:
        out = quorval.numpy.array(out)
    result = quorval.core_1d_seeded(line["h"], line["t"], line["n_terms"], line["seed"], out=out)
    ok = result is out  # accumulated in place
    ok = report("line", result, line["value"]) and ok

    out = list(grid["out0"])
    if quorval.numpy is not None:
        out = quorval.numpy.array(out).reshape(len(grid["x"]), len(grid["y"]))
    result = quorval.core_2d_seeded(grid["h"], grid["x"], grid["y"], grid["n_terms"],
                                    grid["seed"], out=out)
    ok = (result is out) and ok
    ok = report("grid", result, grid["value"]) and ok

    # A fresh output starts from zeros and a single h applies to every point.
    zeros = quorval.core_1d_seeded(0.5, line["t"], 10, 7)
    spread = quorval.core_1d_seeded([0.5] * len(line["t"]), line["t"], 10, 7)
    ok = flat(zeros) == flat(spread) and all(math.isfinite(v) for v in flat(zeros)) and ok
    ok = check_clock_seeded(quorval, line["h"], line["t"]) and ok
    ok = check_arguments(quorval, line["t"]) and ok
    ok = check_default_kernels(quorval, line["t"]) and ok
    if sys.platform.startswith("linux"):
        ok = check_found_inside_package(module_dir, library) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
