"""The complete line against a Davies-Harte path in numpy, timed in turn in
one Python process.

    python3 bench/floor/davies_harte.py [--library PATH] [--runs 9]
                                        [--sizes 4096,65536,1048576]
                                        [--check-only]

Davies and Harte draw fractional Gaussian noise exactly. Its autocovariance
    gamma(k) = (|k+1|^2h - 2|k|^2h + |k-1|^2h) / 2
on the lags 0..L, wrapped into the first row of a circulant of size m = 2 L,
has non-negative eigenvalues for every h in (0, 1), so the circulant is a
covariance; a Gaussian vector with it, drawn by one FFT of m points with
amplitudes sqrt(eigenvalue), has gamma on its first L + 1 values. Their
cumulative sum is fractional Brownian motion, Var B(t) = |t|^2h. Here the
reference draws a path of n points on [0, 1] (B(0) = 0, n - 1 increments)
from nothing in one call: the eigenvalues (one real FFT), the normal draws,
and the synthesis (one real inverse FFT), with L rounded up to a length
that scipy.fft transforms quickly (the extra increments are dropped; a
longer embedding is as exact). scipy.fft uses one thread unless told
otherwise.

Before timing, the reference's variogram is checked against |tau|^2h at lags
from one spacing to the whole path, on 400 paths at h = 0.3 and 0.7 (fixed
seed): every lag must lie within 4 standard errors of the paths' own spread.

Timed at each size, in turn run by run (A B C D A B C D ...), every figure
the median over the runs, every ratio taken within a run and then its
median:
  A  the Davies-Harte path at h = 0.3;
  B  the complete Quorval line, quorval.path(0.3, t): the default head plus
     the remainder, full draws;
  C  the same with h rising from 0.2 to 0.8 along t;
  D  B by the two C calls alone through ctypes (core_1d_fast_draws and
     core_1d_remainder_draws into a fresh array; checked to give B's bits),
     which shows what path()'s own checks and bookkeeping add.
Within a run each call is repeated the same number of times, enough for
the quickest to take about 50 ms, and the time divided, so that short calls
are not lost in the clock's and the scheduler's noise. Pin the process to
one core (taskset -c) on a shared machine.
"""
import argparse
import ctypes
import os
import platform
import statistics
import sys
import time

import numpy
import scipy
import scipy.fft

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DRAWS_FULL = 0  # QUORVAL_DRAWS_FULL


def fgn_lags(count):
    """The embedding's half length L >= count: the circulant has 2 L points,
    which scipy.fft transforms quickly when L is a fast real length."""
    return scipy.fft.next_fast_len(count, real=True)


def fgn_eigenvalues(half, h):
    """The eigenvalues of the circulant whose first row is gamma(0..half)
    followed by gamma(half-1..1): the real FFT of that row (it is symmetric,
    so the transform is real). Clipped at 0 where rounding leaves them a few
    ulps below; a value clearly below 0 means the embedding is not a
    covariance, which for fractional Gaussian noise does not happen."""
    k = numpy.arange(half + 1, dtype=numpy.float64)
    two_h = 2.0 * h
    gamma = 0.5 * ((k + 1.0) ** two_h - 2.0 * k ** two_h + numpy.abs(k - 1.0) ** two_h)
    row = numpy.concatenate((gamma, gamma[-2:0:-1]))
    eigenvalues = scipy.fft.rfft(row).real
    smallest = eigenvalues.min()
    if smallest < -1e-10 * eigenvalues.max():
        raise ValueError("the circulant embedding is not non-negative definite (%g)" % smallest)
    return numpy.maximum(eigenvalues, 0.0)


def davies_harte_path(n, h, rng):
    """Fractional Brownian motion at the n points j / (n - 1), j = 0..n-1,
    with Var B(t) = t^2h, by circulant embedding of its increments."""
    half = fgn_lags(n - 1)
    m = 2 * half
    eigenvalues = fgn_eigenvalues(half, h)
    # A Hermitian spectrum w of m bins whose inverse transform, unscaled, has
    # the circulant's covariance: w_0 and w_half real with variance
    # lambda / m, the bins between with real and imaginary parts of variance
    # lambda / (2 m) each (their mirrors m - k are the conjugates).
    normals = rng.standard_normal(m)
    amplitude = numpy.sqrt(eigenvalues / m)
    amplitude[1:half] *= numpy.sqrt(0.5)
    spectrum = numpy.empty(half + 1, dtype=numpy.complex128)
    spectrum.real = amplitude * normals[:half + 1]
    spectrum.imag[0] = 0.0
    spectrum.imag[half] = 0.0
    spectrum.imag[1:half] = amplitude[1:half] * normals[half + 1:]
    noise = scipy.fft.irfft(spectrum, n=m, norm="forward")
    path = numpy.empty(n)
    path[0] = 0.0
    numpy.cumsum(noise[:n - 1], out=path[1:])
    path *= (1.0 / (n - 1)) ** h
    return path


def check_variogram(h, n=4096, paths=400, seed=20270105):
    """The reference's mean squared increment against |tau|^2h at lags of
    1, 2, 4, ... spacings and the whole path. Each path gives one estimate
    per lag (the mean over its starts), independent between paths, so their
    spread is the estimate's own standard error. Returns the rows."""
    rng = numpy.random.default_rng(seed)
    lags = [1 << e for e in range(0, 12)] + [n - 1]
    estimates = numpy.empty((paths, len(lags)))
    for p in range(paths):
        b = davies_harte_path(n, h, rng)
        for i, lag in enumerate(lags):
            d = b[lag:] - b[:-lag]
            estimates[p, i] = numpy.mean(d * d)
    rows = []
    for i, lag in enumerate(lags):
        exact = (lag / (n - 1)) ** (2.0 * h)
        mean = estimates[:, i].mean()
        error = estimates[:, i].std(ddof=1) / numpy.sqrt(paths)
        rows.append((lag, exact, mean, error, abs(mean - exact) <= 4.0 * error))
    return rows


def seconds_per_call(call, repeats):
    start = time.perf_counter()
    for _ in range(repeats):
        call()
    return (time.perf_counter() - start) / repeats


def repeats_for(call, target=0.05):
    call()  # warm: the first call loads, plans and faults in memory
    once = seconds_per_call(call, 1)
    return max(1, int(round(target / max(once, 1e-9))))


def alternate(calls, runs):
    """Times the calls in turn (A B C A B C ...), runs times, each repeated
    as often as the slowest needs. Returns each call's median seconds per
    call, the medians of the ratios of every call to every other taken run by
    run (ratios[i][j] is call i over call j), and the repeats per run."""
    repeats = max(repeats_for(call) for call in calls)
    times = [[] for _ in calls]
    ratios = [[[] for _ in calls] for _ in calls]
    for _ in range(runs):
        run = [seconds_per_call(call, repeats) for call in calls]
        for i, ti in enumerate(run):
            times[i].append(ti)
            for j, tj in enumerate(run):
                ratios[i][j].append(ti / tj)
    return ([statistics.median(t) for t in times],
            [[statistics.median(r) for r in row] for row in ratios], repeats)


def milliseconds(s):
    return "%.3g" % (1e3 * s) if s < 0.01 else "%.1f" % (1e3 * s)


def load_quorval(library):
    sys.path.insert(0, os.path.join(ROOT, "python"))
    import quorval
    if library is None:
        built = os.path.join(ROOT, "build", "release", "src", "libQuorval.so")
        library = built if os.path.exists(built) else None
    loaded = quorval.load(library)
    quorval.set_threads(1)
    return quorval, loaded.cdll


def direct_line(cdll, h, t, n_terms, seed=3):
    """The complete line by the two C calls alone, through ctypes without
    the package's checks: what path() costs beyond its own bookkeeping.
    call.split holds the seconds spent in the head and in the remainder and
    the calls made, summed over every call."""
    double_p = ctypes.POINTER(ctypes.c_double)
    int_p = ctypes.POINTER(ctypes.c_int)
    head, remainder = cdll.core_1d_fast_draws, cdll.core_1d_remainder_draws
    for function in (head, remainder):
        function.restype = ctypes.c_int
        function.argtypes = [double_p, double_p, int_p, int_p, double_p, int_p, int_p]
    h = numpy.ascontiguousarray(numpy.broadcast_to(h, t.shape), dtype=numpy.float64)
    t = numpy.ascontiguousarray(t, dtype=numpy.float64)
    counts = [ctypes.c_int(n_terms), ctypes.c_int(t.size), ctypes.c_int(seed),
              ctypes.c_int(DRAWS_FULL)]
    h_p, t_p = h.ctypes.data_as(double_p), t.ctypes.data_as(double_p)
    terms, points, seed_value, draws = (ctypes.byref(c) for c in counts)

    def call():
        out = numpy.zeros(t.size)
        out_p = out.ctypes.data_as(double_p)
        start = time.perf_counter()
        head(h_p, t_p, terms, points, out_p, seed_value, draws)
        middle = time.perf_counter()
        status = remainder(h_p, t_p, terms, points, out_p, seed_value, draws)
        call.split[0] += middle - start
        call.split[1] += time.perf_counter() - middle
        call.split[2] += 1
        if status != 0:
            raise RuntimeError("the remainder was not added (status %d)" % status)
        return out
    call.split = [0.0, 0.0, 0]
    return call


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", help="libQuorval to load (default: the release build's, "
                        "else the package's own search)")
    parser.add_argument("--runs", type=int, default=9, help="alternating runs per case")
    parser.add_argument("--sizes", default="4096,65536,1048576", help="points per path")
    parser.add_argument("--terms-per-spacing", type=float,
                        help="a head of ceil(F / spacing) terms instead of the default")
    parser.add_argument("--check-only", action="store_true", help="the variogram check alone")
    options = parser.parse_args()

    failed = False
    print("Davies-Harte reference: mean squared increment against |tau|^2h, 400 paths of 4096 "
          "points")
    print()
    print("| h | lag (spacings) | |tau|^2h | measured | standard error | within 4 s.e. |")
    print("|---|---|---|---|---|---|")
    for h in (0.3, 0.7):
        for lag, exact, mean, error, good in check_variogram(h):
            failed |= not good
            print("| %.1f | %d | %.5f | %.5f | %.5f | %s |"
                  % (h, lag, exact, mean, error, "yes" if good else "NO"))
    print()
    if failed:
        print("the reference's variogram is off: no timings", file=sys.stderr)
        return 1
    if options.check_only:
        return 0

    quorval, cdll = load_quorval(options.library)
    affinity = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    print("CPU: %s; CPUs allowed: %s; Quorval %s, one thread; numpy %s, scipy %s; "
          "%d alternating runs, medians" % (cpu_name(), ",".join(map(str, affinity)),
                                            quorval.version(), numpy.__version__,
                                            scipy.__version__, options.runs))
    print()
    sizes = [int(s) for s in options.sizes.split(",")]
    rng = numpy.random.default_rng(7)
    rows = []
    for n in sizes:
        t = numpy.linspace(0.0, 1.0, n)
        ramp = numpy.linspace(0.2, 0.8, n)

        def reference():
            return davies_harte_path(n, 0.3, rng)

        if options.terms_per_spacing is None:
            terms = quorval.default_path_terms(t)
        else:
            terms = int(numpy.ceil(options.terms_per_spacing * (n - 1)))

        def constant():
            return quorval.path(0.3, t, terms, seed=3)

        def rising():
            return quorval.path(ramp, t, terms, seed=3)

        library = direct_line(cdll, 0.3, t, terms)
        if not numpy.array_equal(library(), constant()):
            raise RuntimeError("the two C calls do not give path()'s bits")
        (dh, c, r, d), ratio, repeats = alternate((reference, constant, rising, library),
                                                  options.runs)
        head, remainder, calls = library.split
        rows.append((n, terms, dh, c, r, d, ratio, repeats, head / calls, remainder / calls))

    print("| points | head N | numpy Davies-Harte, h = 0.3 (ms) | Quorval path(), h = 0.3 "
          "(ms) | path() / Davies-Harte | the two C calls alone (ms) | C calls / Davies-Harte "
          "| head, mean (ms) | remainder, mean (ms) | calls per run |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n, terms, dh, c, r, d, ratio, repeats, head, remainder in rows:
        print("| %d | %d | %s | %s | %.2f | %s | %.2f | %s | %s | %d |"
              % (n, terms, milliseconds(dh), milliseconds(c), ratio[1][0], milliseconds(d),
                 ratio[3][0], milliseconds(head), milliseconds(remainder), repeats))
    print()
    print("| points | Quorval, h = 0.3 (ms) | Quorval, h 0.2 to 0.8 along t (ms) | ramp / "
          "constant | ramp / Davies-Harte |")
    print("|---|---|---|---|---|")
    for n, terms, dh, c, r, d, ratio, repeats, head, remainder in rows:
        print("| %d | %s | %s | %.2f | %.2f |"
              % (n, milliseconds(c), milliseconds(r), ratio[2][1], ratio[2][0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
