"""Quorval from Python, through ctypes.

    import quorval
    path = quorval.path(h, t, n_terms=20000, seed=42)
    field = quorval.field(h, x, y, n_terms=5000, seed=42)

path() and field() take the fast twins (core_1d_fast, core_2d_fast), which
sum the same terms quickly on evenly spaced points and fall back to the
direct kernels elsewhere; exact=True runs the direct kernels
(core_1d_seeded, core_2d_seeded) instead. Every kernel is also there under
its own name.

The kernels add a random series into an output array: pass ``out`` to
accumulate into an array of your own (it is updated in place and returned),
or leave it out to start from zeros. ``h`` is one exponent per point (node),
or a single number for all of them.

With numpy installed, inputs may be any array-like, results are float64
arrays and a grid comes back shaped (len(x), len(y)): element [k, l] is the
node at (x[k], y[l]). Without numpy, inputs are sequences of numbers and
results are lists, a grid flattened with the y index varying fastest.

The library is found by ``load(path)``, or on first use: next to this module,
then by the usual library search (``ctypes.util.find_library`` and the
dynamic loader's path).
"""

import ctypes
import ctypes.util
import os
import sys

try:
    import numpy
except ImportError:
    numpy = None

__all__ = ["Library", "load", "version", "version_number"]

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

_double_p = ctypes.POINTER(ctypes.c_double)
_int_p = ctypes.POINTER(ctypes.c_int)
_ARGTYPES = {
    "line": [_double_p, _double_p, _int_p, _int_p, _double_p],
    "grid": [_double_p, _double_p, _double_p, _int_p, _int_p, _int_p, _double_p],
}

_INT_MAX = 2**31 - 1


def _library_names():
    if sys.platform == "win32":
        return ["Quorval.dll"]
    if sys.platform == "darwin":
        return ["libQuorval.dylib"]
    return ["libQuorval.so.0", "libQuorval.so"]


def _find_library():
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.path.join(here, name) for name in _library_names()]
    candidates = [path for path in candidates if os.path.exists(path)]
    found = ctypes.util.find_library("Quorval")
    if found:
        candidates.append(found)
    candidates += _library_names()  # the dynamic loader's own search
    errors = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise OSError("Quorval library not found; pass its path to quorval.load(). Tried: "
                  + "; ".join(errors))


def _count(name, value):
    value = int(value)
    if not -_INT_MAX - 1 <= value <= _INT_MAX:
        raise ValueError("%s = %d does not fit a 32-bit int" % (name, value))
    return ctypes.c_int(value)


def _seed(value):
    # The library reads the seed's 32 bits as unsigned; any Python int maps
    # onto them modulo 2**32.
    bits = int(value) & 0xFFFFFFFF
    return ctypes.c_int(bits - 2**32 if bits > _INT_MAX else bits)


class _Doubles:
    """A contiguous double buffer for one argument, and how to hand it back."""

    def __init__(self, name, values, length=None, writable=False):
        self.source = values
        if numpy is not None:
            self._from_numpy(name, values, length, writable)
        else:
            self._from_sequence(name, values, length)
        if length is not None and self.length != length:
            raise ValueError("%s has %d values, expected %d" % (name, self.length, length))

    def _from_numpy(self, name, values, length, writable):
        if writable and isinstance(values, numpy.ndarray):
            # Accumulate into the caller's own array: it must be usable as is.
            if values.dtype != numpy.float64 or not values.flags.c_contiguous \
                    or not values.flags.writeable:
                raise ValueError("%s must be a writable C-contiguous float64 array" % name)
            self.array = values
        elif length is not None and numpy.ndim(values) == 0:
            self.array = numpy.full(length, float(values))
        else:
            self.array = numpy.ascontiguousarray(values, dtype=numpy.float64)
        self.length = self.array.size
        self.pointer = self.array.ctypes.data_as(_double_p)

    def _from_sequence(self, name, values, length):
        if length is not None and isinstance(values, (int, float)):
            values = [float(values)] * length
        values = [float(v) for v in values]
        self.length = len(values)
        self.array = (ctypes.c_double * max(self.length, 1))(*values)
        self.pointer = ctypes.cast(self.array, _double_p)

    def result(self):
        """The accumulated output, in the caller's array when there was one."""
        if numpy is not None:
            values = self.array
            if not isinstance(self.source, list):
                return values
            values = values.reshape(-1).tolist()
        else:
            values = list(self.array[:self.length])
        if isinstance(self.source, list):
            self.source[:] = values
            return self.source
        return values


def _fresh_out(shape):
    if numpy is not None:
        return numpy.zeros(shape)
    size = 1
    for extent in shape:
        size *= extent
    return [0.0] * size


def _call(function, arrays, counts, out, seed):
    arguments = [buf.pointer for buf in arrays] + [ctypes.byref(c) for c in counts]
    arguments.append(out.pointer)
    if seed is not None:
        arguments.append(ctypes.byref(_seed(seed)))
    function(*arguments)
    return out.result()


def _line(function, h, t, n_terms, seed, out):
    t = _Doubles("t", t)
    n = t.length
    h = _Doubles("h", h, n)
    out = _Doubles("out", _fresh_out((n,)) if out is None else out, n, writable=True)
    return _call(function, [h, t], [_count("n_terms", n_terms), _count("n_points", n)], out, seed)


def _grid(function, h, x, y, n_terms, seed, out):
    x, y = _Doubles("x", x), _Doubles("y", y)
    n = x.length * y.length
    if numpy is not None and isinstance(h, numpy.ndarray):
        h = h.reshape(-1)
    h = _Doubles("h", h, n)
    out = _Doubles("out", _fresh_out((x.length, y.length)) if out is None else out, n,
                   writable=True)
    counts = [_count("n_terms", n_terms), _count("n_x", x.length), _count("n_y", y.length)]
    return _call(function, [h, x, y], counts, out, seed)


_DOCS = {
    "line": """(h, t, n_terms[, seed], out=None): adds n_terms terms of the line series
    at the points t, each with its exponent h (a sequence, or one number for
    all), into out (zeros when omitted); returns out.""",
    "grid": """(h, x, y, n_terms[, seed], out=None): adds n_terms terms of the grid series
    at the nodes (x[k], y[l]) into out (zeros when omitted, shaped
    (len(x), len(y)) with numpy); h holds one exponent per node in that
    order, or one number for all; returns out.""",
}


def _bind_line(function, seeded):
    if seeded:
        def kernel(h, t, n_terms, seed, out=None):
            return _line(function, h, t, n_terms, seed, out)
    else:
        def kernel(h, t, n_terms, out=None):
            return _line(function, h, t, n_terms, None, out)
    kernel.__doc__ = _DOCS["line"]
    return kernel


def _bind_grid(function, seeded):
    if seeded:
        def kernel(h, x, y, n_terms, seed, out=None):
            return _grid(function, h, x, y, n_terms, seed, out)
    else:
        def kernel(h, x, y, n_terms, out=None):
            return _grid(function, h, x, y, n_terms, None, out)
    kernel.__doc__ = _DOCS["grid"]
    return kernel


_BINDERS = {"line": _bind_line, "grid": _bind_grid}


class Library:
    """One loaded copy of the library, with every kernel as a method."""

    def __init__(self, path=None):
        self.cdll = ctypes.CDLL(path) if path is not None else _find_library()
        self.cdll.quorval_version_string.restype = ctypes.c_char_p
        self.cdll.quorval_version_string.argtypes = []
        self.cdll.quorval_version_number.restype = ctypes.c_int
        self.cdll.quorval_version_number.argtypes = []
        for name, shape, seeded in KERNELS:
            setattr(self, name, self._kernel(name, shape, seeded))

    def _kernel(self, name, shape, seeded):
        try:
            function = getattr(self.cdll, name)
        except AttributeError:
            def missing(*args, **kwargs):
                raise AttributeError("the loaded Quorval library has no %s" % name)
            return missing
        function.restype = None
        function.argtypes = _ARGTYPES[shape] + ([_int_p] if seeded else [])
        return _BINDERS[shape](function, seeded)

    def version(self):
        """'MAJOR.MINOR.PATCH (path)', the path being the instruction set in use."""
        return self.cdll.quorval_version_string().decode()

    def version_number(self):
        return self.cdll.quorval_version_number()


_loaded = None


def load(path=None):
    """Loads the library (from `path` if given) for the module-level functions."""
    global _loaded
    _loaded = Library(path)
    return _loaded


def _library():
    return _loaded if _loaded is not None else load()


def version():
    return _library().version()


def version_number():
    return _library().version_number()


def _module_kernel(name, shape):
    def kernel(*args, **kwargs):
        return getattr(_library(), name)(*args, **kwargs)
    kernel.__name__ = name
    kernel.__doc__ = name + _DOCS[shape]
    return kernel


def path(h, t, n_terms, seed, out=None, exact=False):
    """A path at the points t: the fast twin, or with exact=True the direct
    kernel; the two agree to 1e-11 of the size of the terms."""
    kernel = core_1d_seeded if exact else core_1d_fast  # noqa: F821 (bound below)
    return kernel(h, t, n_terms, seed, out)


def field(h, x, y, n_terms, seed, out=None, exact=False):
    """A field on the grid x by y: the fast twin, or with exact=True the
    direct kernel."""
    kernel = core_2d_seeded if exact else core_2d_fast  # noqa: F821 (bound below)
    return kernel(h, x, y, n_terms, seed, out)


__all__ += ["path", "field"]

# quorval.core_1d(...) and the others, on the library that load() loaded.
for _name, _shape, _seeded in KERNELS:
    globals()[_name] = _module_kernel(_name, _shape)
    __all__.append(_name)
