"""Ensembles and large fields as dask arrays, for one machine or a cluster.

    import quorval.dask
    paths = quorval.dask.ensemble_paths(0.5, t, 10_000, seed=7, chunks=100)
    fields = quorval.dask.ensemble_fields(h, x, y, 64, seed=7)
    big = quorval.dask.field(h, x, y, 20000, seed=7, chunks=(64, None))
    fields.to_zarr("fields.zarr")        # or .compute(), or xarray, ...

Realisation i of an ensemble uses seed + i, the quorval tool's rule for
--paths, and is one whole realisation, series and remainder, computed in one
task: any slice, computed anywhere, has the bits of the same realisations
computed alone with quorval.path() or quorval.field().

A banded field is one kernel call per band of x rows for the series: with
the direct kernels (exact=True, the default here) each band's series has the
bits of the same rows of a single call, since a node depends only on its own
inputs and the draws that the seed fixes. The remainder beyond the series'
last term is one Gaussian field over the whole grid, which no band can draw
alone: one task draws it for the whole grid (core_2d_remainder), once, and a
last task per band adds the band's rows of it to the band's series, so a
band has the bits of the same rows of quorval.field(), remainder included.

Each task carries what it needs in the task graph: its slice of h and of the
coordinates, the term count, its seed and the kernel's name (the remainder's
task the whole h and coordinates). A task of an ensemble depends on no other
task; a band's series depends on none, and its last task on the band's
series and the remainder's task. An h array is copied into
every task of an ensemble (a constant h costs nothing); in return a worker
that dies takes no input of other tasks with it, and the scheduler only runs
the tasks whose results it held again, from the graph. The library is the
package's own on every worker, so a worker needs the quorval package
installed (pip install), nothing else.

Where the library cannot add the remainder, a task raises RemainderError
naming the reason, as quorval.path() and quorval.field() do.
remainder=False gives the series alone, as the tool's --series-only.

This module imports dask only when it is itself imported.
"""

import os

import dask
import dask.array
import numpy

import quorval
from quorval import _arguments

__all__ = ["ensemble_paths", "ensemble_fields", "field", "RemainderError"]

_SEED_LIMIT = 2**32


# The same exception as quorval.path() and quorval.field() raise.
RemainderError = quorval.RemainderError


# What runs on a worker: plain functions of plain arguments.

_libraries = {}


def _worker_library(path):
    """The library the client used when it exists here too, else the one
    this worker's package finds; loaded once per worker process."""
    key = path if path is not None and os.path.exists(path) else None
    if key not in _libraries:
        _libraries[key] = quorval.Library(key)
    return _libraries[key]


def _add_remainder(library, shape, arguments, out):
    """Adds the remainder into out, as quorval.path() and quorval.field() do;
    raises RemainderError where the library reports it not added."""
    name = "core_1d_remainder" if shape == "line" else "core_2d_remainder"
    _, status = getattr(library, name)(*(arguments + (out,)))
    if status != quorval.REMAINDER_ADDED:
        raise RemainderError("quorval.dask: the remainder cannot be added for seed %d: %s "
                             "(status %d); remainder=False gives the series alone"
                             % (arguments[-1], library.status_message(status), status), status)


def _paths_block(library_path, kernel, remainder, h, t, n_terms, first_seed, count):
    library = _worker_library(library_path)
    run = getattr(library, kernel)
    block = numpy.zeros((count, len(t)))
    for i in range(count):
        run(h, t, n_terms, first_seed + i, out=block[i])
        if remainder:
            _add_remainder(library, "line", (h, t, n_terms, first_seed + i), block[i])
    return block


def _fields_block(library_path, kernel, remainder, h, x, y, n_terms, first_seed, count):
    library = _worker_library(library_path)
    run = getattr(library, kernel)
    block = numpy.zeros((count, len(x), len(y)))
    for i in range(count):
        run(h, x, y, n_terms, first_seed + i, out=block[i])
        if remainder:
            _add_remainder(library, "grid", (h, x, y, n_terms, first_seed + i), block[i])
    return block


def _band(library_path, kernel, h, x, y, n_terms, seed):
    return getattr(_worker_library(library_path), kernel)(h, x, y, n_terms, seed)


def _remainder_field(library_path, h, x, y, n_terms, seed):
    """The remainder of the whole grid alone. It is added into negative
    zeros, which leave every value the library adds as it is (-0 + v = v,
    +0 and -0 included), so a band's series plus its rows of this field has
    the bits of the single call, which adds the same values into the
    series."""
    out = numpy.full((len(x), len(y)), -0.0)
    _add_remainder(_worker_library(library_path), "grid", (h, x, y, n_terms, seed), out)
    return out


def _complete_band(series, remainder, first, count):
    # The whole remainder comes to the worker (once per worker). A task that
    # cut out the band's rows where the remainder lies would move less, but on
    # Debian's distributed 2022.12 a worker killed mid-run then made such
    # tasks fail with a KeyError for the remainder, or the run hang.
    return series + remainder[first:first + count]


# Arguments, checked on the client before any graph is built.

def _loaded_library_path():
    return quorval._library().cdll._name


def _axis(name, values):
    axis = numpy.array(_arguments.coordinates(name, values).array)
    _arguments.require_finite(name, axis)
    return axis


def _exponents(values, shape, remainder=True):
    """h as one float, or as an array shaped `shape`, checked as path() and
    field() check it."""
    array = _arguments.real_ndarray("h", values)
    checked = _arguments.exponents("h", array, shape).array
    _arguments.require_exponents(checked, shape, remainder)
    if array.ndim == 0:
        return float(array)
    return numpy.array(checked.reshape(shape))


def _positive(name, value):
    value = _arguments.whole_number(name, value)
    if value < 1:
        raise ValueError("%s = %d: it must be at least 1" % (name, value))
    return value


def _terms(n_terms, default):
    if n_terms is None:
        return default()
    n_terms = _positive("n_terms", n_terms)
    if n_terms > _arguments.INT_MAX:
        raise ValueError("n_terms = %d does not fit a 32-bit int" % n_terms)
    return n_terms


def _ensemble_seeds(seed, count):
    """The first seed of an ensemble of `count`; seeds seed .. seed+count-1
    must not wrap past 2**32 - 1, where seed + i would repeat realisation 0."""
    if seed is None:
        raise TypeError("an ensemble needs a seed (an integer); quorval.fresh_seed() draws one")
    first = _arguments.seed_bits(seed)
    if first + count > _SEED_LIMIT:
        raise ValueError("seeds %d to %d would wrap past 2**32 - 1; take a seed of at most %d"
                         % (first, first + count - 1, _SEED_LIMIT - count))
    return first


def _blocks(total, per_block):
    for first in range(0, total, per_block):
        yield first, min(per_block, total - first)


def ensemble_paths(h, t, n_paths, n_terms=None, seed=None, exact=False, chunks=1, *,
                   remainder=True):
    """n_paths independent paths at the points t, as a dask array shaped
    (n_paths, len(t)); path i uses seed + i.

      h, t, n_terms, exact, remainder  as for quorval.path() (n_terms=None
                            takes the tool's default for t and the mode)
      seed     the first seed, an integer; seeds must not wrap past 2**32 - 1
      chunks   paths per task (the last task may hold fewer)

    Row i has the bits of quorval.path(h, t, n_terms, seed + i, exact,
    remainder=remainder). Where the remainder does not apply, computing a
    row raises RemainderError.
    """
    t = _axis("t", t)
    remainder = _arguments.flag("remainder", remainder)
    h = _exponents(h, (len(t),), remainder)
    n_paths, per_task = _positive("n_paths", n_paths), _positive("chunks", chunks)
    n_terms = _terms(n_terms, lambda: quorval.default_path_terms(t, remainder))
    first_seed = _ensemble_seeds(seed, n_paths)
    kernel = "core_1d_seeded" if _arguments.flag("exact", exact) else "core_1d_fast"
    library = _loaded_library_path()
    blocks = [
        dask.array.from_delayed(
            dask.delayed(_paths_block, pure=True)(library, kernel, remainder, h, t, n_terms,
                                                  first_seed + first, count),
            shape=(count, len(t)), dtype=numpy.float64)
        for first, count in _blocks(n_paths, per_task)]
    return dask.array.concatenate(blocks, axis=0)


def ensemble_fields(h, x, y, n_fields, n_terms=None, seed=None, exact=False, chunks=1, *,
                    remainder=True):
    """n_fields independent fields on the grid x by y, as a dask array
    shaped (n_fields, len(x), len(y)); field i uses seed + i.

      h, x, y, n_terms, exact, remainder  as for quorval.field() (n_terms=None
               takes the tool's default for the grid and the mode)
      seed     the first seed, an integer; seeds must not wrap past 2**32 - 1
      chunks   fields per task (the last task may hold fewer); a task holds
               chunks * len(x) * len(y) doubles, and while it draws a
               remainder the library's working memory for one field

    Element [i] has the bits of quorval.field(h, x, y, n_terms, seed + i,
    exact, remainder=remainder). Where the remainder does not apply,
    computing a field raises RemainderError.
    """
    x, y = _axis("x", x), _axis("y", y)
    remainder = _arguments.flag("remainder", remainder)
    h = _exponents(h, (len(x), len(y)), remainder)
    n_fields, per_task = _positive("n_fields", n_fields), _positive("chunks", chunks)
    n_terms = _terms(n_terms, lambda: quorval.default_field_terms(x, y, remainder))
    first_seed = _ensemble_seeds(seed, n_fields)
    kernel = "core_2d_seeded" if _arguments.flag("exact", exact) else "core_2d_fast"
    library = _loaded_library_path()
    blocks = [
        dask.array.from_delayed(
            dask.delayed(_fields_block, pure=True)(library, kernel, remainder, h, x, y, n_terms,
                                                   first_seed + first, count),
            shape=(count, len(x), len(y)), dtype=numpy.float64)
        for first, count in _blocks(n_fields, per_task)]
    return dask.array.concatenate(blocks, axis=0)


def _band_rows(chunks, n_y):
    if isinstance(chunks, (tuple, list)):
        if len(chunks) != 2:
            raise ValueError("chunks must be (rows, None), not %r" % (chunks,))
        rows, columns = chunks
        if columns is not None and _arguments.whole_number("chunks[1]", columns) != n_y:
            raise ValueError("a band spans every column: chunks must be (rows, None)")
    else:
        rows = chunks
    return _positive("rows per band", rows)


def field(h, x, y, n_terms=None, seed=None, exact=True, chunks=(64, None), *,
          remainder=True):
    """One field on the grid x by y as a dask array of bands of x, shaped
    (len(x), len(y)): one kernel call per band of `rows` rows for the
    series, plus the remainder's rows.

      h, x, y, n_terms  as for quorval.field() (n_terms=None takes the
               tool's default for the grid and the mode)
      seed     an integer, the same for every band (the bands are one
               realisation)
      exact    True (the default): the direct kernel core_2d_seeded, and
               each band has the bits of the same rows of a single call,
               quorval.field(h, x, y, n_terms, seed, exact=True).
               False: the fast twin on each band, a regular grid of its own;
               each value then agrees with that single call within the
               twin's bound 1e-11 * 2 pi^((h+1)/2) * 2 * sum_i |term_i|
      chunks   (rows, None): rows of x per band (the last may hold fewer); a
               band's tasks hold rows * len(y) doubles
      remainder  True: one task draws the remainder of the whole grid
               (core_2d_remainder), holding len(x) * len(y) doubles and the
               library's working memory for it, about 16 bytes a point of
               its FFT; a last task per band adds the band's rows of it, so
               the remainder is drawn once, not once a band, and each worker
               that adds bands holds one copy of it. Where it does not
               apply, computing the field raises RemainderError. False: the
               series alone, as the tool's --series-only.
    """
    x, y = _axis("x", x), _axis("y", y)
    remainder = _arguments.flag("remainder", remainder)
    h = _exponents(h, (len(x), len(y)), remainder)
    rows = _band_rows(chunks, len(y))
    n_terms = _terms(n_terms, lambda: quorval.default_field_terms(x, y, remainder))
    if seed is None:
        raise TypeError("a banded field needs a seed (an integer) shared by every band; "
                        "quorval.fresh_seed() draws one")
    seed = _arguments.seed_bits(seed)
    kernel = "core_2d_seeded" if _arguments.flag("exact", exact) else "core_2d_fast"
    library = _loaded_library_path()
    whole = (dask.delayed(_remainder_field, pure=True)(library, h, x, y, n_terms, seed)
             if remainder else None)
    bands = []
    for first, count in _blocks(len(x), rows):
        band_h = h if isinstance(h, float) else h[first:first + count]
        task = dask.delayed(_band, pure=True)(library, kernel, band_h, x[first:first + count],
                                              y, n_terms, seed)
        if whole is not None:
            task = dask.delayed(_complete_band, pure=True)(task, whole, first, count)
        bands.append(dask.array.from_delayed(task, shape=(count, len(y)), dtype=numpy.float64))
    return dask.array.concatenate(bands, axis=0)
