"""Ensembles (size=K), seeds from numpy's generators, results that keep how
they were made through pickling and carry their coordinates into xarray,
and calls that Ctrl-C interrupts."""
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import time

import numpy
import pytest

import quorval


def same_bits(a, b):
    a, b = numpy.asarray(a, dtype=numpy.float64), numpy.asarray(b, dtype=numpy.float64)
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint64), b.view(numpy.uint64))


T = numpy.linspace(0.0, 1.0, 600)
X, Y = numpy.linspace(0.0, 1.0, 40), numpy.linspace(-0.5, 0.5, 23)  # lattices through 0
H = numpy.linspace(0.2, 0.8, X.size * Y.size).reshape(X.size, Y.size)

ENSEMBLES = [
    ("path", lambda **k: quorval.path(0.2 + 0.6 * T, T, **k)),
    ("path exact", lambda **k: quorval.path(0.4, T, 2000, exact=True, **k)),
    ("path series alone", lambda **k: quorval.path(0.7, T, remainder=False, **k)),
    ("field", lambda **k: quorval.field(H, X, Y, **k)),
    ("field exact", lambda **k: quorval.field(0.3, X, Y, 500, exact=True, **k)),
]


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("run", [e[1] for e in ENSEMBLES], ids=[e[0] for e in ENSEMBLES])
def test_member_i_is_the_single_call_with_seed_plus_i(run, threads):
    quorval.set_threads(threads)
    try:
        ensemble = run(seed=2**32 - 5, size=5)
    finally:
        quorval.set_threads(1)
    single = run(seed=2**32 - 5)
    assert ensemble.shape == (5,) + single.shape and ensemble.seed == 2**32 - 5
    assert list(ensemble.coords["member"]) == [2**32 - 5 + i for i in range(5)]
    for i, member in enumerate(ensemble):
        alone = run(seed=2**32 - 5 + i)
        assert same_bits(member, alone) and member.seed == alone.seed
        assert member.n_terms == alone.n_terms and member.dims == alone.dims
    assert same_bits(ensemble[0], single) and quorval.threads() == 1


def test_ensemble_sizes_and_seeds_that_would_wrap_are_refused():
    assert quorval.path(0.5, T, 100, 1, size=0).shape == (0, T.size)
    with pytest.raises(ValueError, match="wrap past"):
        quorval.path(0.5, T, 100, 2**32 - 2, size=3)
    with pytest.raises(ValueError, match="0 or more"):
        quorval.path(0.5, T, 100, 1, size=-1)
    with pytest.raises(ValueError, match="not a whole number"):
        quorval.field(0.5, X, Y, 100, 1, size=2.5)
    with pytest.raises(ValueError, match="exceed the .* doubles"):
        quorval.field(0.5, X, Y, 100, 1, size=sys.maxsize // 100)
    with pytest.raises(ValueError, match="out= takes one realisation"):
        quorval.path(0.5, T, 100, 1, size=2, out=numpy.zeros((2, T.size)))
    with pytest.raises(quorval.RemainderError):  # a failing member stops the ensemble
        crowded = numpy.r_[0.5 + 1e-12 * numpy.arange(1100.0), 1.0]
        quorval.path(0.5, crowded, 100, 1, size=4)


def test_a_generator_or_seed_sequence_gives_the_seed():
    drawn = numpy.random.default_rng(11).integers(0, 2**32, dtype=numpy.uint64)
    generator = numpy.random.default_rng(11)
    first = quorval.path(0.5, T, 100, generator)
    assert first.seed == int(drawn)
    assert quorval.path(0.5, T, 100, generator).seed != first.seed  # the generator advanced
    sequence = numpy.random.SeedSequence(2024)
    word = int(sequence.generate_state(1, dtype=numpy.uint32)[0])
    from_sequence = quorval.field(0.5, X, Y, 100, sequence)
    assert from_sequence.seed == word
    assert same_bits(from_sequence, quorval.field(0.5, X, Y, 100, word))
    with pytest.raises(TypeError):
        quorval.path(0.5, T, 100, numpy.random.RandomState(1))


def test_metadata_survives_pickling_slicing_and_members():
    ensemble = quorval.field(H, X, Y, 300, 40, size=3)
    copy = pickle.loads(pickle.dumps(ensemble[1], protocol=pickle.HIGHEST_PROTOCOL))
    assert type(copy) is quorval.Realisation and copy.seed == 41 and copy.n_terms == 300
    assert copy.dims == ("x", "y") and same_bits(copy.h, H)
    assert same_bits(copy, quorval.field(H, X, Y, 300, 41))
    row = ensemble[2, 5, 3:9]
    assert row.seed == 42 and row.dims == ("y",) and same_bits(row.coords["y"], Y[3:9])
    assert row.coords["x"] == X[5] and same_bits(row.h, H[5, 3:9])
    assert ensemble[..., 0].dims == ("member", "x")
    assert ensemble[:, ::2].coords["x"].size == 20


xarray = pytest.importorskip("xarray")


def test_to_xarray_puts_each_node_at_its_coordinates():
    field = quorval.field(H, X, Y, 300, 9)
    array = field.to_xarray()
    assert array.dims == ("y", "x")  # rows are y: plots draw x across and y upwards
    assert float(array.sel(x=X[7], y=Y[3])) == field[7, 3]
    assert float(array.h.sel(x=X[7], y=Y[3])) == H[7, 3]
    assert array.attrs == dict(seed=9, n_terms=300, kernel="core_2d_fast_draws", remainder_added=1,
                               library_version=quorval.version())
    path = quorval.path(0.3, T, 100, 4, remainder=False, size=2).to_xarray()
    assert path.dims == ("member", "t") and list(path.seed.values) == [4, 5]
    assert path.attrs["remainder_added"] == 0 and same_bits(path.t, T)
    assert same_bits(path.isel(member=1), quorval.path(0.3, T, 100, 5, remainder=False))
    with pytest.raises(ValueError, match="no longer knows its coordinates"):
        field[[1, 2]].to_xarray()


INTERRUPTED = textwrap.dedent("""
    import numpy, sys, time, quorval
    t = numpy.linspace(0.0, 1.0, 200000)
    before = quorval.path(0.5, t[:1000], 300, 5)
    print("started", flush=True)
    start = time.monotonic()
    try:
        quorval.path(0.5, t, 10**7, 5, exact=True, size=None if sys.argv[1] == "none" else int(sys.argv[1]))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted after %.1f s" % (time.monotonic() - start), flush=True)
    after = quorval.path(0.5, t[:1000], 300, 5)
    print("same bits" if after.tobytes() == before.tobytes() else "other bits", flush=True)
""")


@pytest.mark.parametrize("size", [None, 3], ids=["one call", "ensemble"])
def test_ctrl_c_stops_a_long_call(size):
    # About 2e12 terms times points: hours. Stopped, the process goes on
    # and its next call has its bits; it then exits without waiting for the
    # library's work still running in the background.
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, str(size).lower()],
                             stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        lines = child.communicate(timeout=60)[0].split("\n")
    finally:
        child.kill()
    assert lines[0].startswith("interrupted after"), lines
    assert lines[1] == "same bits" and child.returncode == 0


def test_the_package_says_it_is_typed():
    assert os.path.exists(os.path.join(os.path.dirname(quorval.__file__), "py.typed"))
    assert quorval.path.__annotations__["return"] == "Realisation"
