"""path() and field(): the tool's term counts, fresh seeds that repeat, and
results that say how they were made."""
import inspect
import pickle
import re
import subprocess

import numpy
import pytest

import quorval


def announced_terms(tool, arguments, tmp_path):
    # path() and field() sum the series alone, as the tool does with --series-only.
    run = subprocess.run([tool] + arguments + ["--series-only", "--seed", "1", "--output",
                                               str(tmp_path / "out.csv")],
                         capture_output=True, text=True, check=True)
    return int(re.search(r"(\d+) terms", run.stderr).group(1))


@pytest.mark.parametrize("points, start, stop", [
    (1024, 0.0, 1.0), (5, 0.0, 1.0), (3, -2.0, 5.0), (1, 0.0, 1.0), (700, -0.25, 0.5)])
def test_path_takes_the_tools_term_count(tool, tmp_path, points, start, stop):
    expected = announced_terms(tool, ["line", "--points", str(points), "--from", repr(start),
                                      "--to", repr(stop)], tmp_path)
    t = numpy.linspace(start, stop, points)
    assert quorval.default_path_terms(t) == expected
    assert quorval.path(0.5, t, seed=1).n_terms == expected


@pytest.mark.parametrize("n_x, n_y, x_span, y_span", [
    (3, 2, (0.0, 1.0), (0.0, 1.0)), (64, 16, (0.0, 2.0), (-1.0, 1.0)),
    (1, 5, (0.0, 1.0), (0.0, 1.0)), (9, 1, (-1.0, 1.0), (0.0, 3.0)), (1, 1, (0.0, 1.0), (0.0, 1.0))])
def test_field_takes_the_tools_term_count(tool, tmp_path, n_x, n_y, x_span, y_span):
    span = lambda s: "%r:%r" % s
    expected = announced_terms(tool, ["grid", "--nx", str(n_x), "--ny", str(n_y), "--x",
                                      span(x_span), "--y", span(y_span)], tmp_path)
    x, y = numpy.linspace(*x_span, n_x), numpy.linspace(*y_span, n_y)
    assert quorval.default_field_terms(x, y) == expected
    assert quorval.field(0.5, x, y, seed=1).n_terms == expected


def test_default_term_counts_stay_within_an_int():
    assert quorval.default_path_terms([0.0, 1e-9]) == 2**31 - 1
    assert quorval.default_field_terms([0.0, 1e-6], [0.0]) == 2**31 - 1
    assert quorval.default_path_terms([1.0, 1.0, 1.0]) == 100  # no range: spacing 1


def test_a_fresh_seed_is_exposed_and_repeats_the_run():
    t = numpy.linspace(0.0, 1.0, 300)
    first, second = quorval.path(0.3, t), quorval.path(0.3, t)
    assert 0 <= first.seed < 2**32 and first.seed != second.seed
    again = quorval.path(0.3, t, seed=first.seed)
    assert numpy.array_equal(first.view(numpy.uint64), again.view(numpy.uint64))

    x = numpy.linspace(0.0, 1.0, 20)
    field = quorval.field(0.6, x, x[:7], n_terms=400)
    assert numpy.array_equal(field, quorval.field(0.6, x, x[:7], 400, field.seed))
    assert field.shape == (20, 7)


def test_results_say_how_they_were_made():
    t = numpy.linspace(0.0, 1.0, 100)
    path = quorval.path(0.5, t, n_terms=1e3, seed=-1)
    assert (path.seed, path.n_terms, path.kernel) == (2**32 - 1, 1000, "core_1d_fast")
    assert quorval.path(0.5, t, 1000, 5, exact=True).kernel == "core_1d_seeded"
    assert quorval.field(0.5, t[:4], t[:3], 10, 5).kernel == "core_2d_fast"
    # Slices are still the realisation; arithmetic is not, nor a pickled copy.
    assert path[10:20].seed == path.seed
    assert type(path * 2) is numpy.ndarray and type(path.sum()) is numpy.float64
    copy = pickle.loads(pickle.dumps(path))
    assert type(copy) is numpy.ndarray and numpy.array_equal(copy, path)


def test_signatures_and_help_read_like_the_header():
    parameters = inspect.signature(quorval.path).parameters
    assert list(parameters)[:5] == ["h", "t", "n_terms", "seed", "exact"]
    assert [parameters[n].default for n in ("n_terms", "seed", "exact")] == [None, None, False]
    assert list(inspect.signature(quorval.field).parameters)[:3] == ["h", "x", "y"]
    assert str(inspect.signature(quorval.core_2d_seeded)) == "(h, x, y, n_terms, seed, out=None)"
    assert str(inspect.signature(quorval.core_1d)) == "(h, t, n_terms, out=None)"
    for function in (quorval.path, quorval.field, quorval.core_1d_fast, quorval.core_2d):
        assert "n_terms" in function.__doc__ and "seed" in function.__doc__


def test_set_threads_changes_no_bits():
    x = numpy.linspace(0.0, 1.0, 130)
    y = numpy.linspace(0.0, 1.0, 140)
    h = numpy.linspace(0.2, 0.8, x.size * y.size).reshape(x.size, y.size)
    assert quorval.threads() == 1  # the default: the calling thread alone
    alone = quorval.field(h, x, y, n_terms=3000, seed=5)
    path_alone = quorval.path(0.35, numpy.linspace(0.0, 1.0, 4000), n_terms=20000, seed=6)
    try:
        for threads in (2, 3, 7):
            assert quorval.set_threads(threads) == threads
            assert quorval.threads() == threads
            again = quorval.field(h, x, y, n_terms=3000, seed=5)
            assert again.tobytes() == alone.tobytes()
            path = quorval.path(0.35, numpy.linspace(0.0, 1.0, 4000), n_terms=20000, seed=6)
            assert path.tobytes() == path_alone.tobytes()
        assert quorval.set_threads(0) >= 1  # every core
        with pytest.raises(ValueError):
            quorval.set_threads(2.5)
        with pytest.raises(TypeError):
            quorval.set_threads("2")
        with pytest.raises(ValueError):
            quorval.set_threads(2**40)
    finally:
        quorval.set_threads(1)
    assert quorval.threads() == 1
