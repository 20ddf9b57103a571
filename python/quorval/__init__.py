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
spaced points and at scattered points of the line, and run the direct
kernels themselves on a grid whose axes are uneven (exact=True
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

from __future__ import annotations

import operator
import secrets
import sys
import threading
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence, Union

from . import _arguments
from ._library import (DRAWS_15, DRAWS_FULL, KERNELS, REMAINDERS, REMAINDER_ADDED,
                       REMAINDER_EXPONENT_RANGE, REMAINDER_NO_MEMORY, REMAINDER_NON_FINITE_INPUT,
                       REMAINDER_NOT_APPLICABLE, REMAINDER_NOT_FINITE, REMAINDER_PRECISION,
                       REMAINDER_UNKNOWN_DRAWS, Library, documentation, parameters)

if TYPE_CHECKING:
    import numpy.typing
    ArrayLike = numpy.typing.ArrayLike
    SeedLike = Union[int, numpy.random.Generator, numpy.random.SeedSequence, None]

numpy = _arguments.numpy

__all__ = ["Library", "load", "version", "version_number", "set_threads", "threads", "path",
           "field", "default_path_terms", "default_field_terms", "fresh_seed", "Realisation",
           "RemainderError", "status_message", "REMAINDER_ADDED", "REMAINDER_NOT_APPLICABLE",
           "REMAINDER_NO_MEMORY", "REMAINDER_NON_FINITE_INPUT", "REMAINDER_EXPONENT_RANGE",
           "REMAINDER_PRECISION", "REMAINDER_NOT_FINITE", "REMAINDER_UNKNOWN_DRAWS", "DRAWS_FULL",
           "DRAWS_15"]
__version__ = "0.1.0"

_loaded = None


def load(path: Optional[str] = None) -> Library:
    """Loads the library, from `path` if given, for the module-level
    functions, and returns it as a Library."""
    global _loaded
    _loaded = Library(path)
    return _loaded


def _library() -> Library:
    return _loaded if _loaded is not None else load()


def version() -> str:
    """'MAJOR.MINOR.PATCH (path)' of the loaded library, the path being the
    instruction set its kernels run on this CPU, e.g. '0.1.0 (avx2)'."""
    return _library().version()


def version_number() -> int:
    """MAJOR*10000 + MINOR*100 + PATCH of the loaded library."""
    return _library().version_number()


def set_threads(threads: int) -> int:
    """Lets every later fast call of the process (path(), field(),
    core_1d_fast, core_2d_fast, and the remainder's FFTs) share its own work
    among up to `threads` threads, started and joined within the call: 1, the
    default, is the calling thread alone; 0 or less every CPU this process may
    run on (its CPU mask, as under taskset or a batch scheduler). The results do
    not depend on it (the same bits on any count). Calls made concurrently,
    as on Dask workers, each start their own, so leave it at 1 there.
    Returns the count in effect."""
    return _library().set_threads(threads)


def threads() -> int:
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


# The term counts of the quorval tool, with the remainder (its default) and
# for the series alone (--series-only): the library's one rule,
# quorval_default_terms, so that a run here and the same run of the tool sum
# the same series.

def _default_terms(x, y, remainder):
    terms = _library().default_terms(x, y, _arguments.flag("remainder", remainder))
    if terms == 0:
        raise ValueError("the default term count for this spacing is more than the largest "
                         "count, %d; give n_terms" % _arguments.INT_MAX)
    return terms


def default_path_terms(t: ArrayLike, remainder: bool = True) -> int:
    """The tool's term count for a path at the points t, spacing being the
    mean gap between neighbouring points (1 when there is none):

      remainder=True   the tool's default: the cheapest head of the complete
                       path that keeps the series' own law (at least 21
                       terms, 33 on [0, 1]; about 5 sqrt(n) for n points on [0, 1]), the
                       remainder the rest; see quorval_default_terms
      remainder=False  ceil(100 / spacing), as the tool's --series-only: the
                       series alone reaches about 100 / spacing

    Raises ValueError where that is more than 2**31 - 1, as the tool refuses
    it: give n_terms.
    """
    return _default_terms(_arguments.coordinates("t", t), None, remainder)


def default_field_terms(x: ArrayLike, y: ArrayLike, remainder: bool = True) -> int:
    """The tool's term count for a field on the grid x by y, s being the
    smaller mean spacing of the two axes (1 when neither has one):

      remainder=True   the tool's default (with the remainder): the cheapest
                       head of the complete field that keeps the series' own
                       law (64724 terms for 1024^2 nodes on the unit
                       square); see quorval_default_terms
      remainder=False  ceil(pi / s^2), as the tool's --series-only: the
                       frequency radius reaches about 1 / s

    Raises ValueError where that is more than 2**31 - 1: give n_terms.
    """
    return _default_terms(_arguments.coordinates("x", x), _arguments.coordinates("y", y),
                          remainder)


def fresh_seed() -> int:
    """A seed drawn from the operating system's randomness, in [0, 2**32)."""
    return secrets.randbits(32)


def _seed_bits(seed: SeedLike) -> int:
    """The run's 32-bit seed: an integer modulo 2**32; from a
    numpy.random.Generator, one integer in [0, 2**32) drawn from it (which
    advances it); from a numpy.random.SeedSequence, its first 32-bit word of
    state; None, a fresh one."""
    if seed is None:
        return fresh_seed()
    if numpy is not None:
        if isinstance(seed, numpy.random.Generator):
            return int(seed.integers(0, 2**32, dtype=numpy.uint64))
        if isinstance(seed, numpy.random.SeedSequence):
            return int(seed.generate_state(1, dtype=numpy.uint32)[0])
    return _arguments.seed_bits(seed)


class RemainderError(ValueError):
    """path() or field() was asked for the remainder (the default), and the
    library cannot add it for these inputs: the message names the reason, in
    the library's words (quorval_status_message), and .status holds the
    library's status. remainder=False gives the series alone, which is
    smoother at fine scales than the process it stands for."""

    def __init__(self, message: str, status: int):
        super().__init__(message)
        self.status = status

    def __reduce__(self):
        # Raised on a Dask worker, it comes to the client pickled.
        return (RemainderError, (str(self), self.status))


def status_message(status: int) -> str:
    """The loaded library's sentence for a remainder status (one of the
    REMAINDER_* constants)."""
    return _library().status_message(status)


# What a realisation carries besides its values; pickling keeps it all.
_METADATA = ("seed", "n_terms", "kernel", "remainder_added", "library_version", "dims",
             "coords", "h")


def _basic_keys(key, ndim):
    """An index as one key per axis (an int or a slice), or None for any
    other kind of index (arrays, masks, new axes), after which the axes no
    longer map onto the coordinates one by one."""
    keys = key if isinstance(key, tuple) else (key,)
    expanded = []
    for item in keys:
        if item is Ellipsis:
            if Ellipsis in expanded:
                return None
            expanded.append(Ellipsis)
        elif isinstance(item, slice):
            expanded.append(item)
        elif isinstance(item, (bool,)) or (numpy is not None and isinstance(item, numpy.bool_)):
            return None
        else:
            try:
                expanded.append(operator.index(item))
            except TypeError:
                return None
    if Ellipsis in expanded:
        at = expanded.index(Ellipsis)
        expanded[at:at + 1] = [slice(None)] * (ndim - len(expanded) + 1)
    if len(expanded) > ndim:
        return None
    return expanded + [slice(None)] * (ndim - len(expanded))


if numpy is not None:
    class Realisation(numpy.ndarray):
        """A simulated path or field, or an ensemble of them: a float64
        array with how it was made.

        .seed     the seed in [0, 2**32): pass it back to repeat the run; of
                  an ensemble (size=K), member 0's, member i having seed + i
        .n_terms  the number of series terms
        .kernel   the C kernel that summed them ('core_1d_fast',
                  'core_2d_seeded', ...)
        .remainder_added  True when a Gaussian stand-in for the terms
                  beyond n_terms was added (core_1d_remainder,
                  core_2d_remainder); False for the series alone
        .library_version  quorval.version() of the library that made it
        .dims     the axes' names: ('t',), ('x', 'y'), with ('member',)
                  first for an ensemble
        .coords   each axis's coordinates by name (an ensemble's 'member'
                  axis: the members' seeds)
        .h        the exponent of each point, shaped as one member

        Slices and integer indices keep all of these (an ensemble's member
        i has .seed seed + i), and so does pickling. Arithmetic gives plain
        arrays, since its result is no longer the realisation of that seed.
        to_xarray() gives an xarray.DataArray with the coordinates."""

        def __array_finalize__(self, source):
            same_shape = getattr(source, "shape", None) == self.shape
            for name in _METADATA:
                value = getattr(source, name, None)
                # A reshaped view no longer matches the axes' coordinates.
                setattr(self, name, value if same_shape or name not in ("dims", "coords", "h")
                        else None)

        def __array_wrap__(self, array, *args, **kwargs):
            array = array.view(numpy.ndarray)
            return array[()] if array.ndim == 0 else array

        def __getitem__(self, key):
            result = super().__getitem__(key)
            if isinstance(result, Realisation):
                result._follow_index(self, key)
            return result

        def __iter__(self):
            for i in range(len(self)):
                yield self[i]

        def _follow_index(self, source, key):
            keys = None if source.dims is None else _basic_keys(key, source.ndim)
            if keys is None:
                self.dims = self.coords = self.h = None
                return
            dims = []
            coords = {k: v for k, v in source.coords.items() if k not in source.dims}
            for dim, item in zip(source.dims, keys):
                coordinate = source.coords[dim][item]
                if isinstance(item, slice):
                    dims.append(dim)
                    coords[dim] = coordinate
                elif dim == "member":
                    self.seed = int(coordinate)
                else:
                    coords[dim] = coordinate  # kept as a scalar coordinate
            point_keys = tuple(k for d, k in zip(source.dims, keys) if d != "member")
            self.h = source.h[point_keys] if source.h is not None else None
            self.dims, self.coords = tuple(dims), coords

        def __reduce__(self):
            return (_restore_realisation,
                    (numpy.asarray(self), {name: getattr(self, name) for name in _METADATA}))

        def to_xarray(self, name: str = "value") -> Any:
            """The realisation as an xarray.DataArray: dims ('t',), or
            ('y', 'x') for a field, so that .plot() draws x across and y
            upwards (a transposed view: element [l, k] is the node at
            (x[k], y[l])); an ensemble's 'member' axis comes first, with the
            members' seeds as the coordinate 'seed'. h is a coordinate, and
            attrs hold seed, n_terms, kernel, remainder_added (1 or 0, which
            netCDF files can hold) and library_version."""
            try:
                import xarray
            except ImportError:
                raise ImportError("Realisation.to_xarray needs xarray (Debian: python3-xarray; "
                                  "pip install xarray)") from None
            if self.dims is None or len(self.dims) != self.ndim:
                raise ValueError("this array no longer knows its coordinates (indexed with "
                                 "arrays or masks, or reshaped): call to_xarray() on the "
                                 "realisation and index the DataArray instead")
            point_dims = tuple(d for d in self.dims if d != "member")
            coords = {d: v for d, v in self.coords.items() if d != "member"}
            if "member" in self.dims:
                coords["seed"] = ("member", numpy.asarray(self.coords["member"]))
            if self.h is not None:
                coords["h"] = (point_dims, numpy.asarray(self.h))
            attrs = dict(seed=self.seed, n_terms=self.n_terms, kernel=self.kernel,
                         remainder_added=int(bool(self.remainder_added)),
                         library_version=self.library_version)
            array = xarray.DataArray(numpy.asarray(self), dims=self.dims, coords=coords,
                                     attrs=attrs, name=name)
            if "x" in self.dims and "y" in self.dims:
                array = array.transpose(..., "y", "x")
            return array

    def _restore_realisation(values, metadata):
        result = numpy.asarray(values).view(Realisation)
        for name, value in metadata.items():
            setattr(result, name, value)
        return result

    def _realisation(values, metadata):
        return _restore_realisation(values, metadata)
else:
    class Realisation(list):
        """A simulated path or field as a list, with .seed, .n_terms, .kernel,
        .remainder_added and .library_version (see the numpy version)."""

    def _realisation(values, metadata):
        result = Realisation(values)
        for name in ("seed", "n_terms", "kernel", "remainder_added", "library_version"):
            setattr(result, name, metadata[name])
        return result


def _run_settings(n_terms, seed, default_terms):
    if n_terms is None:
        n_terms = default_terms()
    else:
        n_terms = _arguments.whole_number("n_terms", n_terms)
        if not 1 <= n_terms <= _arguments.INT_MAX:
            raise ValueError("n_terms = %d: a path or field needs 1 to %d terms"
                             % (n_terms, _arguments.INT_MAX))
    return n_terms, _seed_bits(seed)


class _Members:
    """Tasks 0..count-1 on `workers` daemon threads, while the calling
    thread waits in short steps, so that Ctrl-C (KeyboardInterrupt, which
    Python delivers to the main thread only) reaches the caller at once.

    A C call cannot be stopped from outside: an interrupted member runs on to
    its end in the background (its thread is a daemon, so the interpreter
    does not wait for it at exit) and its result is dropped; no member starts
    after the interrupt. Each member's arrays are its own, so what it writes
    late reaches nothing the caller holds."""

    step = 0.1  # seconds between looks for an interrupt

    def __init__(self, count, task):
        self.count, self.task = count, task
        self.lock = threading.Lock()
        self.next = 0
        self.stopped = False
        self.error = None
        self.running = 0
        self.done = threading.Event()

    def _take(self):
        with self.lock:
            if self.stopped or self.next >= self.count:
                return None
            self.next += 1
            return self.next - 1

    def _work(self):
        try:
            while True:
                i = self._take()
                if i is None:
                    return
                try:
                    self.task(i)
                except BaseException as error:  # handed to the caller's thread
                    with self.lock:
                        self.error = self.error or error
                        self.stopped = True
        finally:
            with self.lock:
                self.running -= 1
                if self.running == 0:
                    self.done.set()

    def run(self, workers):
        if self.count == 0:
            return
        if threading.current_thread() is not threading.main_thread():
            # No signal reaches this thread: run here, as the library would.
            for i in range(self.count):
                self.task(i)
            return
        workers = max(1, min(workers, self.count))
        self.running = workers
        for _ in range(workers):
            threading.Thread(target=self._work, name="quorval member", daemon=True).start()
        try:
            while not self.done.wait(self.step):
                pass
        except BaseException:
            with self.lock:
                self.stopped = True
            raise
        if self.error is not None:
            raise self.error


# quorval_set_threads is process-wide: an ensemble shares it out among its
# members for its own duration, one ensemble at a time.
_threads_lock = threading.Lock()


def _run_members(count, task):
    total = threads()
    at_once = max(1, min(total, count))
    if at_once == 1:
        _Members(count, task).run(1)
        return
    with _threads_lock:
        set_threads(max(1, total // at_once))
        try:
            _Members(count, task).run(at_once)
        finally:
            set_threads(total)


def _ensemble_size(size, values_per_member):
    if size is None:
        return None
    size = _arguments.whole_number("size", size)
    if size < 0:
        raise ValueError("size = %d: an ensemble needs 0 or more members" % size)
    if numpy is None:
        raise TypeError("size= gives one numpy array of shape (size, ...): it needs numpy")
    limit = sys.maxsize // 8  # doubles one array can address
    if values_per_member and size > limit // values_per_member:
        raise ValueError("size = %d members of %d values each exceed the %d doubles one array "
                         "can hold on this machine" % (size, values_per_member, limit))
    return size


def _member_seeds(seed, size):
    """Member i's seed: seed + i, as the tool's --paths and quorval.dask;
    refused where it would wrap past 2**32 - 1 and repeat member 0."""
    if seed + size > 2**32:
        raise ValueError("seeds %d to %d would wrap past 2**32 - 1; take a seed of at most %d"
                         % (seed, seed + size - 1, 2**32 - size))
    return [seed + i for i in range(size)]


def _draw_mode(draws):
    """draws="full" (the default) or 15, as the tool's --draws: the library's
    DRAWS_FULL or DRAWS_15."""
    if isinstance(draws, str):
        if draws == "full":
            return DRAWS_FULL
        raise ValueError("draws = %r: 'full' or 15" % draws)
    if _arguments.whole_number("draws", draws) != DRAWS_15:
        raise ValueError("draws = %r: 'full' or 15" % (draws,))
    return DRAWS_15


def series_functions(shape, exact, draws):
    """The names of the series and the remainder functions a run calls,
    and the mode to pass them (None: the 15-bit functions, which take none):
    the _draws family in the full mode, the functions without _draws, whose
    bits the 15-bit law has, otherwise."""
    dimension = "1d" if shape == "line" else "2d"
    series = "core_%s_%s" % (dimension, "seeded" if exact else "fast")
    remainder = "core_%s_remainder" % dimension
    if draws == DRAWS_FULL:
        return series + "_draws", remainder + "_draws", DRAWS_FULL
    return series, remainder, None


def call_series(library, name, mode, arguments, out):
    """Runs a series function into out; raises ValueError naming the
    status where a _draws one refuses."""
    if mode is None:
        return getattr(library, name)(*arguments, out)
    values, status = getattr(library, name)(*arguments, mode, out)
    if status != REMAINDER_ADDED:
        raise ValueError("quorval: %s: %s" % (name, library.status_message(status)))
    return values


def call_remainder(library, name, mode, arguments, out):
    """Adds the remainder into out; returns (out, status)."""
    if mode is None:
        return getattr(library, name)(*arguments, out)
    return getattr(library, name)(*arguments, mode, out)


def _simulate(shape, caller, kernel, inputs, point_shape, coords, n_terms, seed, size,
              remainder, out, mode=None, remainder_name=None):
    """The series by `kernel` (with the draw mode `mode`, None for the
    15-bit functions), then the remainder unless remainder=False, for one
    realisation (size None) or `size` of them (seeds seed + i), each in a
    task of _Members; raises RemainderError where the remainder cannot be
    added."""
    library = _library()
    seeds = [seed] if size is None else _member_seeds(seed, size)
    if numpy is not None:
        if out is not None:
            # Validated here against the inputs; the members add into a copy,
            # so an interrupted call leaves the caller's out as it was.
            named = zip(("h",) + tuple(coords), inputs)
            given = _arguments.output(out, point_shape,
                                      [(name, _arguments.Doubles(a)) for name, a in named])
            work = numpy.array(given.array).reshape((1,) + point_shape)
        else:
            work = numpy.zeros((len(seeds),) + point_shape)
        targets = list(work)
    else:
        given = _arguments.output(out, point_shape, []) if out is not None else None
        targets = [list(given.array) if given is not None else None]
    results = [None] * len(seeds)

    def member(i):
        values = call_series(library, kernel, mode, (*inputs, n_terms, seeds[i]), targets[i])
        if remainder:
            values, status = call_remainder(library, remainder_name, mode,
                                            (*inputs, n_terms, seeds[i]), values)
            if status != REMAINDER_ADDED:
                raise RemainderError(
                    "quorval.%s: the remainder cannot be added: %s (status %d); remainder=False "
                    "gives the series alone, smoother at fine scales"
                    % (caller, library.status_message(status), status), status)
        results[i] = values

    _run_members(len(seeds), member)
    metadata = dict(seed=seed, n_terms=n_terms, kernel=kernel, remainder_added=remainder,
                    library_version=library.version())
    if numpy is None:
        values = results[0]
        if given is not None:
            given.array[:] = values
            values = given.result()
        return _realisation(values, metadata)
    metadata["h"] = numpy.asarray(inputs[0]).reshape(point_shape)
    metadata["dims"] = tuple(coords)
    metadata["coords"] = {name: numpy.asarray(values) for name, values in zip(coords, inputs[1:])}
    if size is None:
        values = work[0]
        if out is not None:
            given.array[...] = values.reshape(given.array.shape)
            result = given.result()
            values = result if isinstance(result, numpy.ndarray) else numpy.asarray(result)
        return _realisation(values, metadata)
    metadata["dims"] = ("member",) + metadata["dims"]
    metadata["coords"]["member"] = numpy.array(seeds, dtype=numpy.int64)
    return _realisation(work, metadata)


def _checked_points(name, values):
    """Coordinates refused unless finite: a NaN or an infinity has no
    meaning as a place, and would come back as NaN at that point."""
    doubles = _arguments.coordinates(name, values)
    _arguments.require_finite(name, doubles.array)
    return doubles


def _checked_exponents(values, shape, remainder):
    doubles = _arguments.exponents("h", values, shape)
    _arguments.require_exponents(doubles.array, shape, remainder)
    return doubles


def path(h: ArrayLike, t: ArrayLike, n_terms: Optional[int] = None, seed: SeedLike = None,
         exact: bool = False, *, size: Optional[int] = None, remainder: bool = True,
         draws: Union[str, int] = "full", out: Optional[ArrayLike] = None) -> Realisation:
    """A multifractional path at the points t, as a numpy array (a Realisation):
    what the quorval tool gives for the same points, seed and term count.

      h        exponent of each point, within (0, 1): one number for all, or
               len(t) values
      t        the points: a one-dimensional sequence of finite numbers, any
               order
      n_terms  the number of series terms; None takes the quorval tool's
               default for these points, default_path_terms(t, remainder):
               ceil(4 / spacing) with the remainder, ceil(100 / spacing)
               for the series alone
      seed     an integer (read modulo 2**32); a numpy.random.Generator, from
               which one integer in [0, 2**32) is drawn (advancing it); a
               numpy.random.SeedSequence, whose first 32-bit word of state is
               taken; None draws a fresh one. The result's .seed is the seed
               taken: pass it back to repeat the run.
      exact    False: the fast twin core_1d_fast (within 1e-11 of the terms'
               size of the direct kernel, at evenly spaced and scattered
               points alike); True: core_1d_seeded
      size     None: one path, shaped (len(t),). K: K paths as one array
               shaped (K, len(t)), member i with seed + i and the bits of
               path(h, t, n_terms, seed + i, ...) itself; the members share
               the threads of set_threads(). Seeds must not wrap past
               2**32 - 1.
      remainder  True: then core_1d_remainder adds a Gaussian stand-in for
               the terms beyond n_terms, with their exact covariance, so the
               path has the untruncated series' covariance at every lag.
               Where the library cannot add it (for instance more than 1024
               scattered points crowded into one cluster), RemainderError
               names the reason.
               False: the series alone, as the tool's --series-only.
      draws    "full" (the default): the arrival times at a double's full
               resolution, right up to h near 1, through the _draws
               functions; 15: the 15-bit law of the functions without
               _draws, and their bits (the earlier default), as the tool's
               --draws 15
      out      an array to add the path into (not with size=); the result
               is then a view of it

    Ctrl-C interrupts the call within about 0.1 s (the library's work goes
    on in the background to its end, and its result is dropped). Refuses
    (TypeError, ValueError) strings, complex numbers, NaN or infinities in
    h or t, h outside (0, 1) (with remainder=False: outside [-20, 20], and a
    warning outside (0, 1)), fractional counts or seeds, n_terms < 1,
    mismatched lengths and an out that overlaps h or t; the policy for bad
    input is the same in the quorval tool and the R package (docs/input.md).
    """
    remainder = _arguments.flag("remainder", remainder)
    kernel, remainder_name, mode = series_functions("line", _arguments.flag("exact", exact),
                                                    _draw_mode(draws))
    t_points = _checked_points("t", t)
    n = t_points.length
    h_values = _checked_exponents(h, (n,), remainder)
    size = _ensemble_size(size, n)
    if size is not None and out is not None:
        raise ValueError("out= takes one realisation; with size= the result is a new array")
    n_terms, seed = _run_settings(n_terms, seed, lambda: default_path_terms(t_points.array,
                                                                            remainder))
    return _simulate("line", "path", kernel, (h_values.array, t_points.array), (n,), ("t",),
                     n_terms, seed, size, remainder, out, mode, remainder_name)


def field(h: ArrayLike, x: ArrayLike, y: ArrayLike, n_terms: Optional[int] = None,
          seed: SeedLike = None, exact: bool = False, *, size: Optional[int] = None,
          remainder: bool = True, draws: Union[str, int] = "full",
          out: Optional[ArrayLike] = None) -> Realisation:
    """A multifractional field on the grid x by y, as a numpy array (a
    Realisation) shaped (len(x), len(y)): element [k, l] is the node at
    (x[k], y[l]). It is what the quorval tool gives for the same grid, seed
    and term count. to_xarray() gives it with its coordinates, oriented for
    plotting.

      h        exponent of each node, within (0, 1): one number for all, an
               array shaped (len(x), len(y)), or the flat len(x)*len(y)
               values with y varying fastest
      x, y     the grid's coordinates: one-dimensional sequences of finite
               numbers
      n_terms  the number of series terms; None takes the quorval tool's
               default for this grid, default_field_terms(x, y, remainder):
               ceil(1 / s^2) with the remainder, ceil(pi / s^2) for the
               series alone, s the finer of the axes' mean spacings
      seed     as for path()
      exact    False: the fast twin core_2d_fast (within 1e-11 of the terms'
               size times the node's final factor of the direct kernel on
               evenly spaced axes, the direct kernel's bits elsewhere);
               True: core_2d_seeded
      size     None: one field. K: K fields shaped (K, len(x), len(y)),
               member i with seed + i and the bits of the single call
      remainder  True: then core_2d_remainder adds a Gaussian stand-in for
               the terms beyond n_terms, with their exact covariance. Both
               axes must be evenly spaced; where the library cannot add it,
               RemainderError names the reason. False: the series alone, as
               the tool's --series-only.
      draws    as for path()
      out      an array shaped (len(x), len(y)) to add the field into (not
               with size=); the result is then a view of it

    Interrupts and refusals as for path(); also arrays shaped
    (len(y), len(x)) or of the wrong size, and an out that overlaps h, x or
    y.
    """
    remainder = _arguments.flag("remainder", remainder)
    kernel, remainder_name, mode = series_functions("grid", _arguments.flag("exact", exact),
                                                    _draw_mode(draws))
    x_points, y_points = _checked_points("x", x), _checked_points("y", y)
    shape = (x_points.length, y_points.length)
    h_values = _checked_exponents(h, shape, remainder)
    size = _ensemble_size(size, shape[0] * shape[1])
    if size is not None and out is not None:
        raise ValueError("out= takes one realisation; with size= the result is a new array")
    n_terms, seed = _run_settings(n_terms, seed, lambda: default_field_terms(
        x_points.array, y_points.array, remainder))
    return _simulate("grid", "field", kernel, (h_values.array, x_points.array, y_points.array),
                     shape, ("x", "y"), n_terms, seed, size, remainder, out, mode,
                     remainder_name)
