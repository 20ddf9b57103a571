"""quorval.dask: ensembles and banded fields on a LocalCluster of worker
processes give the bits of local calls, remainder included, also after a
worker dies mid-run. Every address is on the loopback."""
import math
import os
import signal
import time

import numpy
import pytest

distributed = pytest.importorskip("distributed")
zarr = pytest.importorskip("zarr")

import quorval  # noqa: E402
import quorval.dask  # noqa: E402


def same_bits(a, b):
    a, b = numpy.asarray(a), numpy.asarray(b)
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint64), b.view(numpy.uint64))


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


X = numpy.linspace(0.0, 1.0, 23)
Y = numpy.linspace(-0.5, 0.5, 17)
H = numpy.repeat(numpy.linspace(0.2, 0.8, 23)[:, None], 17, axis=1)  # a ramp along x


def test_the_cluster_listens_on_the_loopback_only(client):
    info = client.scheduler_info()
    addresses = [info["address"]] + list(info["workers"])
    assert all(a.startswith("tcp://127.0.0.1:") for a in addresses), addresses


def test_ensembles_on_the_cluster_are_local_calls(client):
    t = numpy.linspace(0.0, 2.0, 300)
    paths = quorval.dask.ensemble_paths(0.3, t, 10, n_terms=3000, seed=40, chunks=4)
    assert paths.chunks[0] == (4, 4, 2)  # a chunk that does not divide the count is fine
    computed = paths.compute()
    for i in range(10):
        assert same_bits(computed[i], quorval.path(0.3, t, 3000, 40 + i))

    fields = quorval.dask.ensemble_fields(H, X, Y, 5, n_terms=2000, seed=2**32 - 5, chunks=2)
    computed = fields.compute()
    for i in range(5):
        single = quorval.field(H, X, Y, 2000, 2**32 - 5 + i)
        assert single.remainder_added and same_bits(computed[i], single)
    # A slice computed alone is the same realisations.
    assert same_bits(fields[3:5].compute(), computed[3:5])


def test_ensembles_of_the_series_alone(client):
    t = numpy.linspace(-1.0, 1.0, 129)
    paths = quorval.dask.ensemble_paths(0.6, t, 3, seed=11, exact=True, remainder=False)
    computed = paths.compute()
    for i in range(3):
        single = quorval.path(0.6, t, seed=11 + i, exact=True, remainder=False)
        assert single.n_terms == quorval.default_path_terms(t, remainder=False)
        assert same_bits(computed[i], single)
        assert not same_bits(computed[i], quorval.path(0.6, t, single.n_terms, 11 + i,
                                                       exact=True))
    fields = quorval.dask.ensemble_fields(0.4, X, Y, 2, 700, seed=3, remainder=False)
    for i in range(2):
        assert same_bits(fields[i].compute(), quorval.field(0.4, X, Y, 700, 3 + i,
                                                            remainder=False))


def test_the_default_term_count_is_the_tools():
    t = numpy.linspace(0.0, 1.0, 64)
    assert quorval.dask.ensemble_paths(0.5, t, 2, seed=1).compute().shape == (2, 64)
    for remainder in (True, False):
        single = quorval.path(0.5, t, seed=1, remainder=remainder)
        assert single.n_terms == quorval.default_path_terms(t, remainder)
        ensemble = quorval.dask.ensemble_paths(0.5, t, 1, seed=1, remainder=remainder)
        assert same_bits(ensemble.compute()[0], single)
        banded = quorval.dask.field(0.5, X, Y, seed=1, chunks=4, remainder=remainder)
        assert same_bits(banded.compute(), quorval.field(0.5, X, Y, seed=1, exact=True,
                                                         remainder=remainder))


def test_a_banded_exact_field_is_the_single_call(client):
    single = quorval.field(H, X, Y, 2500, 99, exact=True)
    assert single.remainder_added
    for rows in (1, 5, 23, 40):
        banded = quorval.dask.field(H, X, Y, 2500, 99, chunks=(rows, None))
        assert banded.chunks[0][0] == min(rows, 23)
        assert same_bits(banded.compute(), single)
    # The series alone, banded, is the series alone.
    series = quorval.dask.field(H, X, Y, 2500, 99, chunks=(5, None), remainder=False)
    assert same_bits(series.compute(), quorval.field(H, X, Y, 2500, 99, exact=True,
                                                     remainder=False))
    assert not same_bits(series.compute(), single)
    # A constant h and the flat layout of h are the same field.
    assert same_bits(quorval.dask.field(0.4, X, Y, 300, 5, chunks=7).compute(),
                     quorval.field(0.4, X, Y, 300, 5, exact=True))
    assert same_bits(quorval.dask.field(H.reshape(-1), X, Y, 300, 5).compute(),
                     quorval.field(H, X, Y, 300, 5, exact=True))


def test_the_remainder_is_drawn_once_for_the_whole_field():
    graph = dict(quorval.dask.field(H, X, Y, 2500, 99, chunks=(5, None)).__dask_graph__())
    names = [key.split("-")[0] for key in graph if isinstance(key, str)]
    assert names.count("_remainder_field") == 1 and names.count("_band") == 5
    assert names.count("_complete_band") == 5


def test_where_the_remainder_does_not_apply_a_task_says_why(client):
    # As quorval.path() and quorval.field() do, a task raises.
    t = numpy.r_[0.5 + 1e-12 * numpy.arange(1100.0), 1.0]  # crowded into one cluster
    paths = quorval.dask.ensemble_paths(0.5, t, 2, 50, seed=1)
    with pytest.raises(quorval.dask.RemainderError, match=r"seed [12]: .*1024 scattered") as raised:
        paths.compute()
    assert raised.value.status == quorval.REMAINDER_NOT_APPLICABLE
    assert quorval.dask.RemainderError is quorval.RemainderError
    assert same_bits(quorval.dask.ensemble_paths(0.5, t, 2, 50, seed=1, remainder=False)
                     .compute()[1], quorval.path(0.5, t, 50, 2, remainder=False))
    uneven = X.copy()
    uneven[3] += 0.3 * (X[1] - X[0])  # an axis not evenly spaced
    with pytest.raises(quorval.dask.RemainderError, match="not evenly spaced"):
        quorval.dask.field(0.5, uneven, Y, 100, 3, chunks=8).compute()
    with pytest.raises(quorval.dask.RemainderError):
        quorval.dask.ensemble_fields(0.5, uneven, Y, 1, 100, seed=3).compute()
    with pytest.raises(quorval.RemainderError, match="not evenly spaced"):
        quorval.field(0.5, uneven, Y, 100, 3, exact=True)
    single = quorval.field(0.5, uneven, Y, 100, 3, exact=True, remainder=False)
    assert single.remainder_added is False
    assert same_bits(quorval.dask.field(0.5, uneven, Y, 100, 3, chunks=8, remainder=False)
                     .compute(), single)


def test_dask_takes_the_input_policy_of_path_and_field():
    for call in (lambda: quorval.dask.ensemble_paths(1.2, X, 2, 50, seed=1),
                 lambda: quorval.dask.ensemble_fields(0.5, numpy.r_[X[:-1], numpy.nan], Y, 2,
                                                      50, seed=1),
                 lambda: quorval.dask.field(numpy.full((X.size, Y.size), numpy.inf), X, Y, 50,
                                            seed=1)):
        with pytest.raises(ValueError, match=r"\(0, 1\)|NaN|infinity"):
            call()


def arrival_times(seed, n_terms):
    """The library's arrival times for `seed` (SplitMix64, three draws per
    term, the third the increment), for the size of the series' terms."""
    mask = 2**64 - 1
    state, arrival, times = seed, 0.0, []
    for _ in range(n_terms):
        for draw in range(3):
            state = (state + 0x9E3779B97F4A7C15) & mask
            z = state
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
            q = (z ^ (z >> 31)) >> 49
        if q == 0:
            u = float(numpy.float32(0.5) / numpy.float32(32767))
        elif q == 32767 and arrival == 0.0:
            u = float(numpy.float32(32766.5) / numpy.float32(32767))
        else:
            u = float(numpy.float32(q) / numpy.float32(32767))
        arrival -= math.log(u)
        times.append(arrival)
    return numpy.array(times)


def test_fast_bands_agree_within_the_twins_bound(client):
    x, y = numpy.linspace(0.0, 1.0, 48), numpy.linspace(0.0, 1.0, 40)
    h = numpy.full((48, 40), 0.5)
    n_terms, seed = 4000, 17
    exact = quorval.field(h, x, y, n_terms, seed, exact=True)
    banded = quorval.dask.field(h, x, y, n_terms, seed, exact=False, chunks=(16, None))
    power = (0.5 + 1.0) * 0.5
    terms = 2.0 / arrival_times(seed, n_terms) ** power
    bound = 1e-11 * 2.0 * math.pi ** power * 2.0 * terms.sum()
    # Both add the same remainder, whose addition rounds once more.
    rounding = numpy.finfo(float).eps * numpy.max(numpy.abs(exact))
    assert numpy.max(numpy.abs(banded.compute() - exact)) <= bound + rounding


def test_a_killed_worker_changes_no_value(client):
    # 24 bands of about 0.1 s each and the remainder; one worker process is
    # killed while they run, and the scheduler runs its tasks again elsewhere.
    x, y = numpy.linspace(0.0, 1.0, 192), numpy.linspace(0.0, 1.0, 256)
    n_terms, seed = 100000, 3
    banded = quorval.dask.field(0.6, x, y, n_terms, seed, chunks=(8, None))
    future = client.compute(banded)
    deadline = time.monotonic() + 60
    while not any(client.processing().values()) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.1)
    busy = [address for address, keys in client.processing().items() if keys]
    victim = next(iter(client.run(os.getpid, workers=busy[:1]).values()))
    assert not future.done(), "the tasks ended before a worker could be killed"
    os.kill(victim, signal.SIGKILL)
    result = future.result(timeout=120)
    assert victim not in client.run(os.getpid).values()  # the worker was replaced
    assert same_bits(result, quorval.field(0.6, x, y, n_terms, seed, exact=True))


def test_an_ensemble_written_to_zarr_reads_back_the_same(tmp_path):
    fields = quorval.dask.ensemble_fields(0.5, X, Y, 5, n_terms=500, seed=8, chunks=2)
    fields.to_zarr(str(tmp_path / "fields.zarr"))
    stored = zarr.open(str(tmp_path / "fields.zarr"), mode="r")
    assert stored.chunks == (2, 23, 17)
    assert same_bits(stored[:], fields.compute())


T = numpy.linspace(0.0, 1.0, 10)
REFUSED = [
    ("chunk of zero", lambda: quorval.dask.ensemble_paths(0.5, T, 4, seed=1, chunks=0),
     ValueError, "chunks = 0"),
    ("band of zero rows", lambda: quorval.dask.field(0.5, X, Y, 10, 1, chunks=(0, None)),
     ValueError, "rows per band = 0"),
    ("bands split y", lambda: quorval.dask.field(0.5, X, Y, 10, 1, chunks=(4, 5)),
     ValueError, "(rows, None)"),
    ("no fields", lambda: quorval.dask.ensemble_fields(0.5, X, Y, 0, seed=1),
     ValueError, "n_fields = 0"),
    ("seeds wrap", lambda: quorval.dask.ensemble_paths(0.5, T, 6, seed=2**32 - 5),
     ValueError, "wrap past 2**32 - 1"),
    ("seeds wrap from -1", lambda: quorval.dask.ensemble_fields(0.5, X, Y, 2, seed=-1),
     ValueError, "wrap"),
    ("no seed", lambda: quorval.dask.ensemble_paths(0.5, T, 2), TypeError, "needs a seed"),
    ("band without seed", lambda: quorval.dask.field(0.5, X, Y, 10), TypeError, "needs a seed"),
    ("h transposed", lambda: quorval.dask.field(H.T, X, Y, 10, 1), ValueError, "transposed"),
    ("fractional terms", lambda: quorval.dask.ensemble_paths(0.5, T, 2, 10.5, 1),
     ValueError, "whole number"),
    ("complex t", lambda: quorval.dask.ensemble_paths(0.5, T + 1j, 2, seed=1),
     TypeError, "complex"),
]


@pytest.mark.parametrize("call, error, words", [row[1:] for row in REFUSED],
                         ids=[row[0] for row in REFUSED])
def test_refused(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_the_last_seed_may_be_2_to_the_32_minus_1():
    paths = quorval.dask.ensemble_paths(0.5, T, 5, 100, seed=2**32 - 5)
    assert same_bits(paths[4].compute(), quorval.path(0.5, T, 100, 2**32 - 1))
