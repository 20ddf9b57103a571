"""path() and field(): the tool's term counts and the tool's bits, with the
remainder and for the series alone, fresh seeds that repeat, and results that
say how they were made."""
import inspect
import pickle
import re
import subprocess

import numpy
import pytest

import quorval


def same_bits(a, b):
    a, b = numpy.asarray(a, dtype=numpy.float64), numpy.asarray(b, dtype=numpy.float64)
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint64), b.view(numpy.uint64))


def run_tool(tool, arguments, tmp_path):
    """The tool's CSV (its doubles in their shortest exact form, read back
    exactly by float()) as columns, and its standard error."""
    output = tmp_path / "out.csv"
    run = subprocess.run([tool] + arguments + ["--output", str(output)],
                         capture_output=True, text=True, check=True)
    with open(output) as file:
        rows = [[float(v) for v in line.split(",")] for line in list(file)[1:]]
    return numpy.array(rows).T, run.stderr


def announced_terms(tool, arguments, tmp_path):
    # The count is announced before the work, also by a run that then fails
    # (a single node has no remainder).
    run = subprocess.run([tool] + arguments + ["--seed", "1", "--output",
                                               str(tmp_path / "out.csv")],
                         capture_output=True, text=True)
    return int(re.search(r"(\d+) terms", run.stderr).group(1))


# With the remainder (the tool's default) and for the series alone (--series-only).
MODES = [(True, []), (False, ["--series-only"])]


@pytest.mark.parametrize("remainder, flags", MODES, ids=["remainder", "series-only"])
@pytest.mark.parametrize("points, start, stop", [
    (1024, 0.0, 1.0), (5, 0.0, 1.0), (3, -2.0, 5.0), (1, 0.0, 1.0), (700, -0.25, 0.5)])
def test_path_takes_the_tools_term_count(tool, tmp_path, points, start, stop, remainder, flags):
    expected = announced_terms(tool, ["line", "--points", str(points), "--from", repr(start),
                                      "--to", repr(stop)] + flags, tmp_path)
    t = numpy.linspace(start, stop, points)
    assert quorval.default_path_terms(t, remainder=remainder) == expected
    assert quorval.path(0.5, t, seed=1, remainder=remainder).n_terms == expected


@pytest.mark.parametrize("remainder, flags", MODES, ids=["remainder", "series-only"])
@pytest.mark.parametrize("n_x, n_y, x_span, y_span", [
    (3, 2, (0.0, 1.0), (0.0, 1.0)), (64, 17, (0.0, 2.0), (-1.0, 1.0)),
    (1, 5, (0.0, 1.0), (0.0, 1.0)), (9, 1, (-1.0, 1.0), (0.0, 3.0)), (1, 1, (0.0, 1.0), (0.0, 1.0))])
def test_field_takes_the_tools_term_count(tool, tmp_path, n_x, n_y, x_span, y_span, remainder,
                                          flags):
    span = lambda s: "%r:%r" % s
    expected = announced_terms(tool, ["grid", "--nx", str(n_x), "--ny", str(n_y), "--x",
                                      span(x_span), "--y", span(y_span)] + flags, tmp_path)
    x, y = numpy.linspace(*x_span, n_x), numpy.linspace(*y_span, n_y)
    assert quorval.default_field_terms(x, y, remainder=remainder) == expected
    if remainder and n_x * n_y == 1:  # no remainder on a single node
        with pytest.raises(quorval.RemainderError, match="single grid node"):
            quorval.field(0.5, x, y, seed=1)
    else:
        assert quorval.field(0.5, x, y, seed=1, remainder=remainder).n_terms == expected


def test_the_default_mode_is_the_remainder():
    t, x = numpy.linspace(0.0, 1.0, 101), numpy.linspace(0.0, 1.0, 11)
    # The complete process' head: the cheapest (sqrt(800 pi) = 50.1 on the line) above the
    # lattice's floor (on the grid a Gamma_N above pi (4 pi / 1.1)^2 = 410.1, with a margin).
    assert quorval.default_path_terms(t) == 51 and quorval.default_field_terms(x, x) == 570
    assert quorval.default_path_terms(t, remainder=False) == 10000
    assert quorval.default_field_terms(x, x, False) == 315  # ceil(100 pi)
    with pytest.raises(TypeError):
        quorval.default_path_terms(t, remainder="no")


def test_default_term_counts_past_an_int_are_refused_as_the_tool_refuses_them():
    for remainder in (True, False):
        with pytest.raises(ValueError, match="give n_terms"):
            quorval.default_path_terms([0.0, 1e-9], remainder)
        with pytest.raises(ValueError, match="give n_terms"):
            quorval.default_field_terms([0.0, 1e-6], [0.0], remainder)
    assert quorval.default_path_terms([1.0, 1.0, 1.0]) == 21  # no range: the law's floor
    assert quorval.default_path_terms([1.0, 1.0, 1.0], remainder=False) == 100


# The tool's runs, and the same runs here: the same seed, term count and
# points give the same bits, with the remainder or without.
PATH_RUNS = [
    ("fast, remainder", ["--points", "1024", "--h", "0.2:0.8"], {}),
    ("exact, remainder", ["--points", "300", "--from", "-1", "--to", "2", "--h", "0.35",
                          "--exact"], dict(exact=True)),
    ("fast, series only", ["--points", "1024", "--h", "0.2:0.8", "--series-only"],
     dict(remainder=False)),
    ("given terms", ["--points", "500", "--h", "0.7", "--terms", "77"], dict(n_terms=77)),
]


@pytest.mark.parametrize("arguments, keywords", [run[1:] for run in PATH_RUNS],
                         ids=[run[0] for run in PATH_RUNS])
def test_a_path_has_the_tools_bits(tool, tmp_path, arguments, keywords):
    (t, h, value), stderr = run_tool(tool, ["line", "--seed", "4000000000"] + arguments,
                                     tmp_path)
    path = quorval.path(h, t, seed=4000000000, **keywords)
    assert path.n_terms == int(re.search(r"(\d+) terms", stderr).group(1))
    assert path.remainder_added == keywords.get("remainder", True)
    assert same_bits(path, value)


GRID_RUNS = [
    ("fast, remainder", ["--nx", "40", "--ny", "25", "--x", "0:2", "--y", "-1:1", "--h",
                         "0.3:0.7"], {}),
    ("exact, remainder", ["--nx", "24", "--ny", "17", "--h", "0.45", "--exact"],
     dict(exact=True)),
    ("exact, series only", ["--nx", "24", "--ny", "17", "--h", "0.2:0.8", "--exact",
                            "--series-only"], dict(exact=True, remainder=False)),
]


@pytest.mark.parametrize("arguments, keywords", [run[1:] for run in GRID_RUNS],
                         ids=[run[0] for run in GRID_RUNS])
def test_a_field_has_the_tools_bits(tool, tmp_path, arguments, keywords):
    (x, y, h, value), stderr = run_tool(tool, ["grid", "--seed", "12"] + arguments, tmp_path)
    n_x = len(numpy.unique(x))
    shape = (n_x, len(x) // n_x)  # the CSV lists the nodes with y fastest
    field = quorval.field(h.reshape(shape), x[::shape[1]], y[:shape[1]], seed=12, **keywords)
    assert field.n_terms == int(re.search(r"(\d+) terms", stderr).group(1))
    assert field.remainder_added == keywords.get("remainder", True)
    assert same_bits(field, value.reshape(shape))


def test_where_the_remainder_does_not_apply_it_is_an_error_naming_the_reason(tool, tmp_path):
    # 1100 points a hair apart and one far off: more in one cluster than the
    # scattered remainder draws together. The tool fails naming the reason,
    # as path() does; its --series-only and remainder=False give the same
    # series alone.
    t = numpy.r_[0.5 + 1e-12 * numpy.arange(1100.0), 1.0]
    times = tmp_path / "times.txt"
    times.write_text("".join("%r\n" % v for v in t))
    failed = subprocess.run([tool, "line", "--t", str(times), "--seed", "3", "--h", "0.4",
                             "--output", str(tmp_path / "refused.csv")],
                            capture_output=True, text=True)
    assert failed.returncode == 1 and "1024 scattered points" in failed.stderr
    (t_read, h, value), stderr = run_tool(tool, ["line", "--t", str(times), "--seed", "3",
                                                 "--h", "0.4", "--series-only"], tmp_path)
    with pytest.raises(quorval.RemainderError, match="cannot be added: .*1024 scattered") as raised:
        quorval.path(0.4, t, seed=3)
    assert raised.value.status == quorval.REMAINDER_NOT_APPLICABLE
    terms = int(re.search(r"(\d+) terms", stderr).group(1))
    path = quorval.path(0.4, t, terms, seed=3, remainder=False)
    assert path.remainder_added is False and same_bits(path, value)
    # A grid with an axis not evenly spaced.
    x = numpy.linspace(0.0, 4.0, 5)
    x[2] += 0.25
    with pytest.raises(quorval.RemainderError, match="not evenly spaced"):
        quorval.field(0.5, x, x, 100, seed=3)
    # Given an out, a refused call leaves it as it was.
    out = numpy.ones((5, 5))
    with pytest.raises(quorval.RemainderError):
        quorval.field(0.5, x, x, 100, seed=3, out=out)
    assert same_bits(out, numpy.ones((5, 5)))


def test_the_complete_realisation_is_the_series_then_the_remainder():
    t = numpy.linspace(-1.0, 1.0, 257)
    h = 0.2 + 0.6 * (t + 1.0) / 2.0
    out = quorval.core_1d_fast(h, t, 300, 9)
    result, status = quorval.core_1d_remainder(h, t, 300, 9, out=out)
    assert result is out and status == quorval.REMAINDER_ADDED
    assert same_bits(quorval.path(h, t, 300, 9, draws=15), out)
    series = quorval.path(h, t, 300, 9, remainder=False, draws=15)
    assert not same_bits(series, out) and series.remainder_added is False

    x, y = numpy.linspace(0.0, 1.0, 33), numpy.linspace(-0.5, 0.5, 17)
    out = quorval.core_2d_seeded(0.3, x, y, 500, 9)
    assert quorval.core_2d_remainder(0.3, x, y, 500, 9, out=out)[1] == 0
    assert same_bits(quorval.field(0.3, x, y, 500, 9, exact=True, draws=15), out)
    # The remainder alone, added into zeros; and with no head, the whole process.
    alone, status = quorval.core_2d_remainder(0.3, x, y, 0, 9)
    assert status == 0 and numpy.std(alone) > 0.1
    # Given an out, the realisation is added into it, remainder included.
    start = numpy.full((33, 17), 2.0)
    field = quorval.field(0.3, x, y, 500, 9, exact=True, draws=15, out=start)
    assert numpy.shares_memory(field, start) and field.remainder_added
    expected = quorval.core_2d_seeded(0.3, x, y, 500, 9, out=numpy.full((33, 17), 2.0))
    assert same_bits(field, quorval.core_2d_remainder(0.3, x, y, 500, 9, out=expected)[0])


def test_a_status_other_than_added_leaves_out_untouched():
    t = numpy.r_[0.5 + 1e-12 * numpy.arange(1499.0), 1.0]
    out = numpy.arange(1500.0)
    result, status = quorval.core_1d_remainder(0.5, t, 100, 1, out=out)
    assert status == quorval.REMAINDER_NOT_APPLICABLE and result is out
    assert same_bits(out, numpy.arange(1500.0))
    with pytest.raises(TypeError, match="core_1d_remainder needs a seed"):
        quorval.core_1d_remainder(0.5, t, 100, None)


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
    assert (path.seed, path.n_terms, path.kernel, path.remainder_added) == \
        (2**32 - 1, 1000, "core_1d_fast_draws", True)
    assert quorval.path(0.5, t, 1000, 5, exact=True).kernel == "core_1d_seeded_draws"
    assert quorval.path(0.5, t, 1000, 5, draws=15).kernel == "core_1d_fast"
    assert quorval.path(0.5, t, 1000, 5, remainder=False).remainder_added is False
    assert quorval.field(0.5, t[:4], t[:3], 10, 5).kernel == "core_2d_fast_draws"
    # Slices are still the realisation, and so is a pickled copy; arithmetic is not.
    assert path[10:20].seed == path.seed and path[10:20].remainder_added is True
    assert type(path * 2) is numpy.ndarray and type(path.sum()) is numpy.float64
    copy = pickle.loads(pickle.dumps(path))
    assert type(copy) is quorval.Realisation and same_bits(copy, path)
    assert (copy.seed, copy.n_terms, copy.kernel, copy.remainder_added) == \
        (2**32 - 1, 1000, "core_1d_fast_draws", True)
    assert copy.library_version == quorval.version() and same_bits(copy.coords["t"], t)


def test_signatures_and_help_read_like_the_header():
    parameters = inspect.signature(quorval.path).parameters
    assert list(parameters)[:5] == ["h", "t", "n_terms", "seed", "exact"]
    assert [parameters[n].default for n in ("n_terms", "seed", "exact")] == [None, None, False]
    for function in (quorval.path, quorval.field):
        remainder = inspect.signature(function).parameters["remainder"]
        assert remainder.kind is inspect.Parameter.KEYWORD_ONLY and remainder.default is True
    assert list(inspect.signature(quorval.field).parameters)[:3] == ["h", "x", "y"]
    assert str(inspect.signature(quorval.core_2d_seeded)) == "(h, x, y, n_terms, seed, out=None)"
    assert str(inspect.signature(quorval.core_1d)) == "(h, t, n_terms, out=None)"
    assert str(inspect.signature(quorval.core_1d_remainder)) == "(h, t, n_terms, seed, out=None)"
    assert "-> (out, status)" in quorval.core_2d_remainder.__doc__
    for function in (quorval.path, quorval.field, quorval.core_1d_fast, quorval.core_2d,
                     quorval.core_1d_remainder, quorval.core_2d_remainder):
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
