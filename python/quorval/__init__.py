"""Quorval: multifractional random paths and fields, from Python.

    import numpy, quorval
    t = numpy.linspace(0.0, 1.0, 512)
    path = quorval.path(0.2 + 0.6 * t, t)           # a fresh seed: path.seed
    again = quorval.path(0.2 + 0.6 * t, t, seed=path.seed)
    x = numpy.linspace(0.0, 1.0, 256)
    field = quorval.field(0.5, x, x, seed=42)      # field[k, l] at (x[k], x[l])

Every point (node) carries its own exponent h, so the roughness of the path
or field may vary from place to place. path() and field() give what the
quorval tool gives for the same points, seed and term count: they pick the
tool's term count, draw a fresh seed unless given one, run the fast twins
(core_1d_fast, core_2d_fast), which sum the same series quickly on evenly
spaced points and run the direct kernels themselves elsewhere (exact=True
runs the direct kernels, core_1d_seeded and core_2d_seeded), and then add
the remainder beyond the series' last term (core_1d_remainder,
core_2d_remainder), a Gaussian field with the missing terms' covariance, so
the result has the untruncated series' roughness at every scale;
remainder=False gives the series alone, as the tool's --series-only. Their
result is a numpy array that also tells how it was made: .seed, .n_terms,
.kernel and .remainder_added.

The eight C functions are there under their own names (core_1d, core_2d,
core_1d_seeded, core_2d_seeded, core_1d_fast, core_2d_fast,
core_1d_remainder, core_2d_remainder) with the C interface's arguments: they
add into `out`, in place; the remainders return (out, status).

The package calls the shared library through ctypes. The library is found by
load(path), or on first use: inside this package (pip install), where
cmake --install put it, then by the usual library search
(ctypes.util.find_library and the dynamic loader's path). Without numpy,
inputs are sequences of numbers and results are lists, a grid flattened with
the y index varying fastest.
"""

import math
import secrets
import warnings

from . import _arguments
from ._library import (KERNELS, REMAINDERS, REMAINDER_ADDED, REMAINDER_NOT_APPLICABLE,
                       REMAINDER_NO_MEMORY, Library, documentation, parameters,
                       remainder_reason)

numpy = _arguments.numpy

__all__ = ["Library", "load", "version", "version_number", "set_threads", "threads", "path",
           "field", "default_path_terms", "default_field_terms", "fresh_seed", "Realisation",
           "RemainderWarning", "REMAINDER_ADDED", "REMAINDER_NOT_APPLICABLE",
           "REMAINDER_NO_MEMORY"]
__version__ = "0.1.0"

_loaded = None


def load(path=None):
    """Loads the library, from `path` if given, for the module-level
    functions, and returns it as a Library."""
    global _loaded
    _loaded = Library(path)
    return _loaded


def _library():
    return _loaded if _loaded is not None else load()


def version():
    """'MAJOR.MINOR.PATCH (path)' of the loaded library, the path being the
    instruction set its kernels run on this CPU, e.g. '0.1.0 (avx2)'."""
    return _library().version()


def version_number():
    """MAJOR*10000 + MINOR*100 + PATCH of the loaded library."""
    return _library().version_number()


def set_threads(threads):
    """Lets every later fast call of the process (path(), field(),
    core_1d_fast, core_2d_fast, and the remainder's FFTs) share its own work
    among up to `threads` threads, started and joined within the call: 1, the
    default, is the calling thread alone; 0 or less every core. The results do
    not depend on it (the same bits on any count). Calls made concurrently,
    as on Dask workers, each start their own, so leave it at 1 there.
    Returns the count in effect."""
    return _library().set_threads(threads)


def threads():
    """The thread count in effect for one fast call (see set_threads)."""
    return _library().threads()


def _module_kernel(name, shape, seeded):
    def kernel(*args, **kwargs):
        return getattr(_library(), name)(*args, **kwargs)
    kernel.__name__ = name
    kernel.__doc__ = documentation(name, shape, seeded)
    kernel.__signature__ = parameters(shape, seeded)
    return kernel


# quorval.core_1d(...) and the others, on the library that load() loaded.
for _name, _shape, _seeded in KERNELS + tuple((n, s, True) for n, s in REMAINDERS):
    globals()[_name] = _module_kernel(_name, _shape, _seeded)
    __all__.append(_name)


# The term counts of the quorval tool (tools/simulate.cpp), with the
# remainder (its default) and for the series alone (--series-only), so that
# a run here and the same run of the tool sum the same series.

def _mean_spacing(name, values):
    """(max - min) / (n - 1), or None for fewer than two values or no range
    (NaN included), as the tool computes it."""
    values = _arguments.coordinates(name, values).array
    if len(values) < 2:
        return None
    spacing = (float(max(values)) - float(min(values))) / float(len(values) - 1)
    return spacing if spacing > 0.0 else None


def _terms_within_int(terms):
    return int(min(max(math.ceil(terms), 1), _arguments.INT_MAX))


def default_path_terms(t, remainder=True):
    """The tool's term count for a path at the points t, spacing being the
    mean gap between neighbouring points (1 when there is none):

      remainder=True   ceil(4 / spacing), the tool's default: the head that
                       carries the low frequencies, the remainder the rest
      remainder=False  ceil(100 / spacing), as the tool's --series-only: the
                       series alone reaches about 100 / spacing
    """
    spacing = _mean_spacing("t", t) or 1.0
    per_spacing = 4.0 if _arguments.flag("remainder", remainder) else 100.0
    return _terms_within_int(per_spacing / spacing)


def default_field_terms(x, y, remainder=True):
    """The tool's term count for a field on the grid x by y, s being the
    smaller mean spacing of the two axes (1 when neither has one):

      remainder=True   ceil(1 / s^2), the tool's default (with the remainder)
      remainder=False  ceil(pi / s^2), as the tool's --series-only: the
                       frequency radius reaches about 1 / s
    """
    spacings = [s for s in (_mean_spacing("x", x), _mean_spacing("y", y)) if s is not None]
    spacing = min(spacings) if spacings else 1.0
    per_area = 1.0 if _arguments.flag("remainder", remainder) else 3.141592653589793
    return _terms_within_int(per_area / (spacing * spacing))


def fresh_seed():
    """A seed drawn from the operating system's randomness, in [0, 2**32)."""
    return secrets.randbits(32)


class RemainderWarning(UserWarning):
    """path() or field() asked for the remainder, and the library could not
    add it (the reason is in the message): the result is the series alone,
    smoother at fine scales, and its .remainder_added is False."""


if numpy is not None:
    class Realisation(numpy.ndarray):
        """A simulated path or field: a float64 array with how it was made.

        .seed     the seed in [0, 2**32): pass it back to repeat the run
        .n_terms  the number of series terms
        .kernel   the C kernel that summed them ('core_1d_fast',
                  'core_2d_seeded', ...)
        .remainder_added  True when a Gaussian stand-in for the terms
                  beyond n_terms was added (core_1d_remainder,
                  core_2d_remainder); False for the series alone

        Slices keep these; arithmetic on the array gives plain arrays."""

        def __array_finalize__(self, source):
            self.seed = getattr(source, "seed", None)
            self.n_terms = getattr(source, "n_terms", None)
            self.kernel = getattr(source, "kernel", None)
            self.remainder_added = getattr(source, "remainder_added", None)

        def __array_wrap__(self, array, *args, **kwargs):
            array = array.view(numpy.ndarray)
            return array[()] if array.ndim == 0 else array

        def __reduce__(self):
            # Pickled (to Dask workers, for one) as a plain array.
            return numpy.asarray(self).__reduce__()

    def _realisation(values, seed, n_terms, kernel, remainder_added):
        result = numpy.asarray(values).view(Realisation)
        result.seed, result.n_terms, result.kernel = seed, n_terms, kernel
        result.remainder_added = remainder_added
        return result
else:
    class Realisation(list):
        """A simulated path or field as a list, with .seed, .n_terms, .kernel
        and .remainder_added (see the numpy version)."""

    def _realisation(values, seed, n_terms, kernel, remainder_added):
        result = Realisation(values)
        result.seed, result.n_terms, result.kernel = seed, n_terms, kernel
        result.remainder_added = remainder_added
        return result


def _run_settings(n_terms, seed, default_terms):
    if n_terms is None:
        n_terms = default_terms()
    else:
        n_terms = _arguments.whole_number("n_terms", n_terms)
        if not 1 <= n_terms <= _arguments.INT_MAX:
            raise ValueError("n_terms = %d: a path or field needs 1 to %d terms"
                             % (n_terms, _arguments.INT_MAX))
    seed = fresh_seed() if seed is None else _arguments.seed_bits(seed)
    return n_terms, seed


def _complete(shape, library, kernel, arguments, remainder, caller):
    """The series by `kernel`, then the remainder unless remainder=False:
    (values, remainder_added). Where the library cannot add the remainder,
    a RemainderWarning says why, as the quorval tool does."""
    values = getattr(library, kernel)(*arguments)
    if not remainder:
        return values, False
    name = "core_1d_remainder" if shape == "line" else "core_2d_remainder"
    values, status = getattr(library, name)(*(arguments[:-1] + (values,)))
    if status != REMAINDER_ADDED:
        warnings.warn("quorval.%s: remainder not added (%s); the series alone, smoother at "
                      "fine scales" % (caller, remainder_reason(shape, status)),
                      RemainderWarning, stacklevel=3)
    return values, status == REMAINDER_ADDED


def path(h, t, n_terms=None, seed=None, exact=False, *, remainder=True, out=None):
    """A multifractional path at the points t, as a numpy array (a Realisation):
    what the quorval tool gives for the same points, seed and term count.

      h        exponent of each point: one number for all, or len(t) values
      t        the points: a one-dimensional sequence, any order
      n_terms  the number of series terms; None takes the quorval tool's
               default for these points, default_path_terms(t, remainder):
               ceil(4 / spacing) with the remainder, ceil(100 / spacing)
               for the series alone
      seed     an integer (read modulo 2**32); None draws a fresh one. The
               result's .seed repeats the run.
      exact    False: the fast twin core_1d_fast (within 1e-11 of the terms'
               size of the direct kernel on evenly spaced points, and the
               direct kernel's own bits elsewhere); True: core_1d_seeded
      remainder  True: then core_1d_remainder adds a Gaussian stand-in for
               the terms beyond n_terms, with their exact covariance, so the
               path has the untruncated series' covariance at every lag.
               Where it does not apply (more than 1024 points off an evenly
               spaced lattice through the origin) a RemainderWarning says so
               and the result is the series alone. False: the series alone,
               as the tool's --series-only.
      out      an array to add the path into, in place (see core_1d_seeded);
               the result is then a view of it

    The result's .remainder_added says whether the remainder was added.
    Refuses (TypeError, ValueError) strings, complex numbers, fractional
    counts or seeds, n_terms < 1, mismatched lengths and an out that
    overlaps h or t.
    """
    remainder = _arguments.flag("remainder", remainder)
    n_terms, seed = _run_settings(n_terms, seed, lambda: default_path_terms(t, remainder))
    kernel = "core_1d_seeded" if _arguments.flag("exact", exact) else "core_1d_fast"
    values, added = _complete("line", _library(), kernel, (h, t, n_terms, seed, out),
                              remainder, "path")
    return _realisation(values, seed, n_terms, kernel, added)


def field(h, x, y, n_terms=None, seed=None, exact=False, *, remainder=True, out=None):
    """A multifractional field on the grid x by y, as a numpy array (a
    Realisation) shaped (len(x), len(y)): element [k, l] is the node at
    (x[k], y[l]). It is what the quorval tool gives for the same grid, seed
    and term count.

      h        exponent of each node: one number for all, an array shaped
               (len(x), len(y)), or the flat len(x)*len(y) values with y
               varying fastest
      x, y     the grid's coordinates: one-dimensional sequences
      n_terms  the number of series terms; None takes the quorval tool's
               default for this grid, default_field_terms(x, y, remainder):
               ceil(1 / s^2) with the remainder, ceil(pi / s^2) for the
               series alone, s the finer of the axes' mean spacings
      seed     an integer (read modulo 2**32); None draws a fresh one. The
               result's .seed repeats the run.
      exact    False: the fast twin core_2d_fast (within 1e-11 of the terms'
               size times the node's final factor of the direct kernel on
               evenly spaced axes, the direct kernel's bits elsewhere);
               True: core_2d_seeded
      remainder  True: then core_2d_remainder adds a Gaussian stand-in for
               the terms beyond n_terms, with their exact covariance. Both
               axes must be evenly spaced on lattices through the origin
               (x[0] / spacing a whole number, as for a linspace from 0 or
               from -a to a); elsewhere a RemainderWarning says why and the
               result is the series alone. False: the series alone, as the
               tool's --series-only.
      out      an array shaped (len(x), len(y)) to add the field into, in
               place; the result is then a view of it

    The result's .remainder_added says whether the remainder was added.
    Refuses (TypeError, ValueError) strings, complex numbers, fractional
    counts or seeds, n_terms < 1, arrays shaped (len(y), len(x)) or of the
    wrong size, and an out that overlaps h, x or y.
    """
    remainder = _arguments.flag("remainder", remainder)
    n_terms, seed = _run_settings(n_terms, seed, lambda: default_field_terms(x, y, remainder))
    kernel = "core_2d_seeded" if _arguments.flag("exact", exact) else "core_2d_fast"
    values, added = _complete("grid", _library(), kernel, (h, x, y, n_terms, seed, out),
                              remainder, "field")
    return _realisation(values, seed, n_terms, kernel, added)
