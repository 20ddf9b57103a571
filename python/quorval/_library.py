"""Finding the shared library and binding its kernels through ctypes."""

import ctypes
import ctypes.util
import inspect
import os
import sys

from . import _arguments as arguments

# Every exported kernel: its name, the shape it fills, and whether it takes
# a seed. A new kernel with the parameters of an existing one is one line.
KERNELS = (
    ("core_1d", "line", False),
    ("core_2d", "grid", False),
    ("core_1d_seeded", "line", True),
    ("core_2d_seeded", "grid", True),
    ("core_1d_fast", "line", True),
    ("core_2d_fast", "grid", True),
)

# The remainder beyond the series' last term: the parameters of the seeded
# kernels, and an int status returned with out.
REMAINDERS = (
    ("core_1d_remainder", "line"),
    ("core_2d_remainder", "grid"),
)

# The remainder's statuses (include/quorval.h); the library names each in
# quorval_status_message.
(REMAINDER_ADDED, REMAINDER_NOT_APPLICABLE, REMAINDER_NO_MEMORY, REMAINDER_NON_FINITE_INPUT,
 REMAINDER_EXPONENT_RANGE, REMAINDER_PRECISION, REMAINDER_NOT_FINITE,
 REMAINDER_UNKNOWN_DRAWS) = range(8)

# The draw modes of the _draws functions: arrival times at a double's full
# resolution, or the 15-bit law of the functions without _draws.
DRAWS_FULL, DRAWS_15 = 0, 15

# The seeded functions with a draw mode: the seeded kernels' parameters, then
# the mode; each returns (out, status).
DRAWS_FUNCTIONS = (
    ("core_1d_seeded_draws", "line"),
    ("core_2d_seeded_draws", "grid"),
    ("core_1d_fast_draws", "line"),
    ("core_2d_fast_draws", "grid"),
    ("core_1d_remainder_draws", "line"),
    ("core_2d_remainder_draws", "grid"),
)

_int_p = ctypes.POINTER(ctypes.c_int)
_ARGTYPES = {
    "line": [arguments.double_p, arguments.double_p, _int_p, _int_p, arguments.double_p],
    "grid": [arguments.double_p, arguments.double_p, arguments.double_p, _int_p, _int_p, _int_p,
             arguments.double_p],
}


def library_names():
    if sys.platform == "win32":
        return ["Quorval.dll"]
    if sys.platform == "darwin":
        return ["libQuorval.dylib"]
    return ["libQuorval.so.0", "libQuorval.so"]


def _installed_directory(here):
    """Where cmake --install put the library, as recorded beside the package
    (a relative path, so the installed tree may move as a whole)."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(here, _installed.LIBRARY_DIRECTORY))


def find_library():
    """The library inside the package (pip), then where cmake --install put
    it, then by the usual library search."""
    here = os.path.dirname(os.path.abspath(__file__))
    directories = [here]
    installed = _installed_directory(here)
    if installed is not None:
        directories.append(installed)
    candidates = [os.path.join(directory, name)
                  for directory in directories for name in library_names()]
    candidates = [path for path in candidates if os.path.exists(path)]
    found = ctypes.util.find_library("Quorval")
    if found:
        candidates.append(found)
    candidates += library_names()  # the dynamic loader's own search
    errors = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise OSError("Quorval library not found; pass its path to quorval.load(). Tried: "
                  + "; ".join(errors))


def _call(name, function, buffers, counts, out, seed, draws=None):
    arguments_ = [buffer.pointer for buffer in buffers] + [ctypes.byref(c) for c in counts]
    arguments_.append(out.pointer)
    if seed is not _UNSEEDED:
        if seed is None:
            if name.endswith("_remainder"):
                raise TypeError("%s needs a seed (an integer): the seed of the series it "
                                "completes" % name)
            raise TypeError("%s needs a seed (an integer); core_%s seeds from the clock, and "
                            "quorval.path() and quorval.field() draw a fresh seed for seed=None"
                            % (name, name[5:7]))
        arguments_.append(ctypes.byref(arguments.seed_argument(seed)))
    if draws is not None:
        arguments_.append(ctypes.byref(ctypes.c_int(draws)))
    status = function(*arguments_)
    if name.endswith("_remainder") or draws is not None:
        return out.result(), status
    return out.result()


_UNSEEDED = object()


def _line(name, function, h, t, n_terms, seed, out, draws=None):
    n_terms = arguments.count("n_terms", n_terms)
    t = arguments.coordinates("t", t)
    n = t.length
    n_points = arguments.count("the number of points", n)
    h = arguments.exponents("h", h, (n,))
    out = arguments.output(out, (n,), [("h", h), ("t", t)])
    return _call(name, function, [h, t], [n_terms, n_points], out, seed, draws)


def _grid(name, function, h, x, y, n_terms, seed, out, draws=None):
    n_terms = arguments.count("n_terms", n_terms)
    x, y = arguments.coordinates("x", x), arguments.coordinates("y", y)
    counts = [n_terms, arguments.count("len(x)", x.length), arguments.count("len(y)", y.length)]
    shape = (x.length, y.length)
    h = arguments.exponents("h", h, shape)
    out = arguments.output(out, shape, [("h", h), ("x", x), ("y", y)])
    return _call(name, function, [h, x, y], counts, out, seed, draws)


def _draws_mode(draws):
    value = arguments.whole_number("draws", draws)
    if value not in (DRAWS_FULL, DRAWS_15):
        raise ValueError("draws = %r: a draw mode is DRAWS_FULL (0) or DRAWS_15 (15)" % (draws,))
    return value


def _bind_draws(name, function, shape):
    if shape == "line":
        def function_with_mode(h, t, n_terms, seed, draws, out=None):
            return _line(name, function, h, t, n_terms, seed, out, _draws_mode(draws))
    else:
        def function_with_mode(h, x, y, n_terms, seed, draws, out=None):
            return _grid(name, function, h, x, y, n_terms, seed, out, _draws_mode(draws))
    return function_with_mode


LINE_DOC = """

Adds n_terms terms of the line series at the points t into out:

    out[j] = 2 * (out0[j] + sum_i ((cos a - 1) cos th_i + sin a sin th_i)
                                 / Gamma_i^(h[j] + 1/2)),  a = t[j] s_i Gamma_i

  h        one exponent per point, or one number for all of them
  t        the points: a one-dimensional sequence, any order, repeats allowed
  n_terms  N, the number of terms: an integer (a float only if whole)
  seed     the generator's seed: an integer, read modulo 2**32 (core_1d
           takes none: it seeds from the clock in whole seconds)
  out      accumulated into in place and returned: a float64 array of
           len(t) values that overlaps neither h nor t (or a list, written
           back after the call); zeros when omitted

With N <= 0, out is returned unchanged. Raises TypeError for strings, complex numbers or a missing seed,
ValueError for fractional counts or mismatched lengths."""

GRID_DOC = """

Adds n_terms terms of the grid series at the nodes (x[k], y[l]) into out:

    out[k, l] = 2 pi^((h+1)/2) * (out0[k, l] + sum_i ((cos phi - 1) cos th2_i
                + sin th2_i sin phi) / Gamma_i^((h+1)/2)),
    phi = (cos th1_i x[k] + sin th1_i y[l]) sqrt(Gamma_i / pi)

  h        one exponent per node, shaped (len(x), len(y)) or flat with y
           varying fastest, or one number for all of them
  x, y     the grid's coordinates: one-dimensional sequences
  n_terms  N, the number of terms: an integer (a float only if whole)
  seed     the generator's seed: an integer, read modulo 2**32 (core_2d
           takes none: it seeds from the clock in whole seconds)
  out      accumulated into in place and returned: a float64 array shaped
           (len(x), len(y)) that overlaps none of h, x, y (or a flat list,
           written back after the call); zeros when omitted

Element [k, l] is the node at (x[k], y[l]); an array shaped (len(y), len(x))
is refused. With N <= 0, out is returned unchanged."""


REMAINDER_LINE_DOC = """

Adds into out a Gaussian stand-in for the terms of the line series beyond
the first n_terms of that seed, with their exact covariance given the seed's
own last arrival time (include/quorval.h), the final factor 2 included:

    core_1d_fast(h, t, n_terms, seed, out=out)
    out, status = core_1d_remainder(h, t, n_terms, seed, out=out)

is the complete realisation that quorval.path() returns. With n_terms <= 0
the remainder is the whole process, as a Gaussian field.

  h, t, n_terms, seed, out   as for core_1d_seeded

Returns (out, status): status REMAINDER_ADDED (0) when the remainder was
added, else one of the other REMAINDER_* statuses (include/quorval.h), with
out untouched; Library.status_message(status) names it. As in C, nothing is
checked here beyond the arrays' lengths: NaN or h outside (0, 2) come back
as statuses."""

REMAINDER_GRID_DOC = """

Adds into out a Gaussian stand-in for the terms of the grid series beyond
the first n_terms of that seed, with their exact covariance given the seed's
own last arrival time (include/quorval.h), the node's final factor included:

    core_2d_fast(h, x, y, n_terms, seed, out=out)
    out, status = core_2d_remainder(h, x, y, n_terms, seed, out=out)

is the complete realisation that quorval.field() returns.

  h, x, y, n_terms, seed, out   as for core_2d_seeded

Returns (out, status) as core_1d_remainder does."""


def _bind_line(name, function, seeded):
    if seeded:
        def kernel(h, t, n_terms, seed, out=None):
            return _line(name, function, h, t, n_terms, seed, out)
    else:
        def kernel(h, t, n_terms, out=None):
            return _line(name, function, h, t, n_terms, _UNSEEDED, out)
    return kernel


def _bind_grid(name, function, seeded):
    if seeded:
        def kernel(h, x, y, n_terms, seed, out=None):
            return _grid(name, function, h, x, y, n_terms, seed, out)
    else:
        def kernel(h, x, y, n_terms, out=None):
            return _grid(name, function, h, x, y, n_terms, _UNSEEDED, out)
    return kernel


def parameters(shape, seeded):
    """The Python signature of a kernel: the C arguments less the counts
    that follow from the arrays."""
    names = ["h"] + (["t"] if shape == "line" else ["x", "y"]) + ["n_terms"]
    names += ["seed"] if seeded else []
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    return inspect.Signature([inspect.Parameter(name, kind) for name in names]
                             + [inspect.Parameter("out", kind, default=None)])


def signature(name, shape, seeded):
    result = "(out, status)" if name.endswith("_remainder") else "out"
    return "%s%s -> %s" % (name, parameters(shape, seeded), result)


_BINDERS = {"line": _bind_line, "grid": _bind_grid}
DOCS = {"line": LINE_DOC, "grid": GRID_DOC}
REMAINDER_DOCS = {"line": REMAINDER_LINE_DOC, "grid": REMAINDER_GRID_DOC}


def documentation(name, shape, seeded):
    """A kernel's docstring: its Python signature, then what it does."""
    docs = REMAINDER_DOCS if name.endswith("_remainder") else DOCS
    return signature(name, shape, seeded) + docs[shape]


class Library:
    """One loaded copy of the library, with every kernel as a method."""

    def __init__(self, path=None):
        self.cdll = ctypes.CDLL(path) if path is not None else find_library()
        self.cdll.quorval_version_string.restype = ctypes.c_char_p
        self.cdll.quorval_version_string.argtypes = []
        self.cdll.quorval_version_number.restype = ctypes.c_int
        self.cdll.quorval_version_number.argtypes = []
        if hasattr(self.cdll, "quorval_threads"):
            self.cdll.quorval_set_threads.restype = None
            self.cdll.quorval_set_threads.argtypes = [_int_p]
            self.cdll.quorval_threads.restype = ctypes.c_int
            self.cdll.quorval_threads.argtypes = []
        if hasattr(self.cdll, "quorval_status_message"):
            self.cdll.quorval_status_message.restype = ctypes.c_char_p
            self.cdll.quorval_status_message.argtypes = [ctypes.c_int]
        if hasattr(self.cdll, "quorval_default_terms"):
            double_p = ctypes.POINTER(ctypes.c_double)
            self.cdll.quorval_default_terms.restype = ctypes.c_int
            self.cdll.quorval_default_terms.argtypes = [_int_p, double_p, _int_p, double_p,
                                                        _int_p, _int_p]
        for name, shape, seeded in KERNELS:
            setattr(self, name, self._kernel(name, shape, seeded))
        for name, shape in REMAINDERS:
            setattr(self, name, self._kernel(name, shape, True))
        for name, shape in DRAWS_FUNCTIONS:
            setattr(self, name, self._draws_function(name, shape))

    def _function(self, name):
        """The library's function `name`, or None where it has none."""
        return getattr(self.cdll, name, None)

    @staticmethod
    def _missing(name):
        def missing(*args, **kwargs):
            raise AttributeError("the loaded Quorval library has no %s" % name)
        return missing

    def _draws_function(self, name, shape):
        function = self._function(name)
        if function is None:
            return self._missing(name)
        function.restype = ctypes.c_int
        function.argtypes = _ARGTYPES[shape] + [_int_p, _int_p]
        bound = _bind_draws(name, function, shape)
        bound.__name__ = name
        bound.__doc__ = (
            "%s(h, %s, n_terms, seed, draws, out=None) -> (out, status)\n\n"
            "%s with a draw mode: DRAWS_FULL (arrival times at a double's full resolution) or "
            "DRAWS_15 (the 15-bit law, the bits of %s). Returns (out, status), status "
            "REMAINDER_ADDED (0) or another REMAINDER_* status, with out untouched."
            % (name, "t" if shape == "line" else "x, y", name[:-len("_draws")],
               name[:-len("_draws")]))
        return bound

    def _kernel(self, name, shape, seeded):
        function = self._function(name)
        if function is None:
            return self._missing(name)
        function.restype = ctypes.c_int if name.endswith("_remainder") else None
        function.argtypes = _ARGTYPES[shape] + ([_int_p] if seeded else [])
        kernel = _BINDERS[shape](name, function, seeded)
        kernel.__name__ = name
        kernel.__doc__ = documentation(name, shape, seeded)
        return kernel

    def default_terms(self, x, y, remainder):
        """The library's default term count (quorval_default_terms) for a
        line at the points x (y None) or a grid x by y, both Doubles; 0 where
        it would exceed the largest count."""
        if not hasattr(self.cdll, "quorval_default_terms"):
            raise AttributeError("the loaded Quorval library has no quorval_default_terms")
        int_ = ctypes.c_int
        dimension = int_(1 if y is None else 2)
        n_y = int_(0 if y is None else y.length)
        return self.cdll.quorval_default_terms(
            ctypes.byref(dimension), x.pointer, ctypes.byref(int_(x.length)),
            None if y is None else y.pointer, ctypes.byref(n_y),
            ctypes.byref(int_(1 if remainder else 0)))

    def status_message(self, status):
        """The library's own sentence for a remainder status
        (quorval_status_message), e.g. "a NaN or an infinity in the
        coordinates or in h"."""
        if not hasattr(self.cdll, "quorval_status_message"):
            return "status %d (this library names no statuses)" % status
        return self.cdll.quorval_status_message(status).decode()

    def set_threads(self, threads):
        """Lets every later fast call (core_1d_fast, core_2d_fast, path(),
        field(), the remainder's FFTs) of the process share its own work
        among up to `threads` threads (quorval_set_threads): 1, the default,
        is the calling thread alone, 0 or less every CPU of the process's CPU
        mask. The results do
        not depend on it. Returns the count in effect, threads()."""
        if not hasattr(self.cdll, "quorval_set_threads"):
            raise AttributeError("the loaded Quorval library has no quorval_set_threads")
        self.cdll.quorval_set_threads(ctypes.byref(arguments.count("threads", threads)))
        return self.threads()

    def threads(self):
        """The thread count in effect for one fast call (quorval_threads)."""
        if not hasattr(self.cdll, "quorval_threads"):
            return 1  # a library from before threads: every call on the caller's thread
        return self.cdll.quorval_threads()

    def version(self):
        """'MAJOR.MINOR.PATCH (path)', the path being the instruction set in use."""
        return self.cdll.quorval_version_string().decode()

    def version_number(self):
        """MAJOR*10000 + MINOR*100 + PATCH of the loaded library."""
        return self.cdll.quorval_version_number()
