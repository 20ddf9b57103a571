"""Ensembles and large fields as dask arrays, for one machine or a cluster.

    import quorval.dask
    paths = quorval.dask.ensemble_paths(0.5, t, 10_000, seed=7, chunks=100)
    fields = quorval.dask.ensemble_fields(h, x, y, 64, seed=7)
    big = quorval.dask.field(h, x, y, 20000, seed=7, chunks=(64, None))
    fields.to_zarr("fields.zarr")        # or .compute(), or xarray, ...

Realisation i of an ensemble uses seed + i, the quorval tool's rule for
--paths, and is one whole kernel call: any slice, computed anywhere, has the
bits of the same realisations computed alone with quorval.path() or
quorval.field(). A banded field is one kernel call per band of x rows: with
the direct kernels (exact=True, the default here) each band has the bits of
the same rows of a single call, since a node depends only on its own
inputs and the draws that the seed fixes.

Each task carries what it needs in the task graph: its slice of h and of the
coordinates, the term count, its seed and the kernel's name, and depends on
no other task. An h array is copied into every task of an ensemble (a
constant h costs nothing); in return a worker that dies takes no input of
other tasks with it, and the scheduler only runs its own tasks again. The
library is the package's own on every worker, so a worker needs the quorval
package installed (pip install), nothing else.

This module imports dask only when it is itself imported.
"""

import os

import dask
import dask.array
import numpy

import quorval
from quorval import _arguments

__all__ = ["ensemble_paths", "ensemble_fields", "field"]

_SEED_LIMIT = 2**32


# What runs on a worker: plain functions of plain arguments.

_libraries = {}


def _worker_library(path):
    """The library the client used when it exists here too, else the one
    this worker's package finds; loaded once per worker process."""
    key = path if path is not None and os.path.exists(path) else None
    if key not in _libraries:
        _libraries[key] = quorval.Library(key)
    return _libraries[key]


def _paths_block(library_path, kernel, h, t, n_terms, first_seed, count):
    run = getattr(_worker_library(library_path), kernel)
    block = numpy.zeros((count, len(t)))
    for i in range(count):
        run(h, t, n_terms, first_seed + i, out=block[i])
    return block


def _fields_block(library_path, kernel, h, x, y, n_terms, first_seed, count):
    run = getattr(_worker_library(library_path), kernel)
    block = numpy.zeros((count, len(x), len(y)))
    for i in range(count):
        run(h, x, y, n_terms, first_seed + i, out=block[i])
    return block


def _band(library_path, kernel, h, x, y, n_terms, seed):
    return getattr(_worker_library(library_path), kernel)(h, x, y, n_terms, seed)


# Arguments, checked on the client before any graph is built.

def _loaded_library_path():
    return quorval._library().cdll._name


def _axis(name, values):
    return numpy.array(_arguments.coordinates(name, values).array)


def _exponents(values, shape):
    """h as one float, or as an array shaped `shape`, checked like the
    kernels check it."""
    array = _arguments.real_ndarray("h", values)
    if array.ndim == 0:
        return float(array)
    return numpy.array(_arguments.exponents("h", array, shape).array.reshape(shape))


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


def ensemble_paths(h, t, n_paths, n_terms=None, seed=None, exact=False, chunks=1):
    """n_paths independent paths at the points t, as a dask array shaped
    (n_paths, len(t)); path i uses seed + i.

      h, t, n_terms, exact  as for quorval.path() (n_terms=None takes the
                            tool's default for t)
      seed     the first seed, an integer; seeds must not wrap past 2**32 - 1
      chunks   paths per task (the last task may hold fewer)

    Row i has the bits of quorval.path(h, t, n_terms, seed + i, exact).
    """
    t = _axis("t", t)
    h = _exponents(h, (len(t),))
    n_paths, per_task = _positive("n_paths", n_paths), _positive("chunks", chunks)
    n_terms = _terms(n_terms, lambda: quorval.default_path_terms(t))
    first_seed = _ensemble_seeds(seed, n_paths)
    kernel = "core_1d_seeded" if _arguments.flag("exact", exact) else "core_1d_fast"
    library = _loaded_library_path()
    blocks = [
        dask.array.from_delayed(
            dask.delayed(_paths_block, pure=True)(library, kernel, h, t, n_terms,
                                                  first_seed + first, count),
            shape=(count, len(t)), dtype=numpy.float64)
        for first, count in _blocks(n_paths, per_task)]
    return dask.array.concatenate(blocks, axis=0)


def ensemble_fields(h, x, y, n_fields, n_terms=None, seed=None, exact=False, chunks=1):
    """n_fields independent fields on the grid x by y, as a dask array
    shaped (n_fields, len(x), len(y)); field i uses seed + i.

      h, x, y, n_terms, exact  as for quorval.field() (n_terms=None takes the
                               tool's default for the grid)
      seed     the first seed, an integer; seeds must not wrap past 2**32 - 1
      chunks   fields per task (the last task may hold fewer); a task holds
               chunks * len(x) * len(y) doubles

    Element [i] has the bits of quorval.field(h, x, y, n_terms, seed + i, exact).
    """
    x, y = _axis("x", x), _axis("y", y)
    h = _exponents(h, (len(x), len(y)))
    n_fields, per_task = _positive("n_fields", n_fields), _positive("chunks", chunks)
    n_terms = _terms(n_terms, lambda: quorval.default_field_terms(x, y))
    first_seed = _ensemble_seeds(seed, n_fields)
    kernel = "core_2d_seeded" if _arguments.flag("exact", exact) else "core_2d_fast"
    library = _loaded_library_path()
    blocks = [
        dask.array.from_delayed(
            dask.delayed(_fields_block, pure=True)(library, kernel, h, x, y, n_terms,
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


def field(h, x, y, n_terms=None, seed=None, exact=True, chunks=(64, None)):
    """One field on the grid x by y as a dask array of bands of x, shaped
    (len(x), len(y)): one kernel call per band of `rows` rows.

      h, x, y, n_terms  as for quorval.field()
      seed     an integer, the same for every band (the bands are one
               realisation)
      exact    True (the default): the direct kernel core_2d_seeded, and
               each band has the bits of the same rows of a single call.
               False: the fast twin on each band, a regular grid of its own;
               each value then agrees with the single direct call within the
               twin's bound 1e-11 * 2 pi^((h+1)/2) * 2 * sum_i |term_i|
      chunks   (rows, None): rows of x per band (the last may hold fewer); a
               task holds rows * len(y) doubles
    """
    x, y = _axis("x", x), _axis("y", y)
    h = _exponents(h, (len(x), len(y)))
    rows = _band_rows(chunks, len(y))
    n_terms = _terms(n_terms, lambda: quorval.default_field_terms(x, y))
    if seed is None:
        raise TypeError("a banded field needs a seed (an integer) shared by every band; "
                        "quorval.fresh_seed() draws one")
    seed = _arguments.seed_bits(seed)
    kernel = "core_2d_seeded" if _arguments.flag("exact", exact) else "core_2d_fast"
    library = _loaded_library_path()
    bands = []
    for first, count in _blocks(len(x), rows):
        band_h = h if isinstance(h, float) else h[first:first + count]
        task = dask.delayed(_band, pure=True)(library, kernel, band_h, x[first:first + count],
                                              y, n_terms, seed)
        bands.append(dask.array.from_delayed(task, shape=(count, len(y)), dtype=numpy.float64))
    return dask.array.concatenate(bands, axis=0)
