"""Arguments the C side would silently truncate, reinterpret or overrun are
refused with a clear TypeError or ValueError, before any call."""
import subprocess
import sys
import textwrap

import numpy
import pytest

import quorval

T = numpy.linspace(0.0, 1.0, 8)
X, Y = numpy.linspace(0.0, 1.0, 3), numpy.linspace(0.0, 1.0, 4)  # a (3, 4) grid


def overlapping_halves():
    """t and out in one buffer, out starting half-way along t."""
    buffer = numpy.zeros(12)
    return buffer[:8], buffer[4:]


def grid_over_x():
    """x the first row of the buffer that out is."""
    out = numpy.zeros((3, 4))
    return out.reshape(-1)[:3], out


REFUSED = [
    # (what, call, exception, words in the message)
    ("out is h", lambda: (lambda h: quorval.core_1d_seeded(h, T, 10, 1, out=h))(
        numpy.full(8, 0.5)), ValueError, "overlaps h"),
    ("out is t", lambda: (lambda t: quorval.core_1d_seeded(0.5, t, 10, 1, out=t))(T.copy()),
     ValueError, "overlaps t"),
    ("out overlaps part of t", lambda: (lambda t, out: quorval.core_1d_fast(
        0.5, t, 10, 1, out=out))(*overlapping_halves()), ValueError, "overlaps t"),
    ("grid out is h", lambda: (lambda h: quorval.core_2d_seeded(h, X, Y, 10, 1, out=h))(
        numpy.full((3, 4), 0.5)), ValueError, "overlaps h"),
    ("grid out holds x", lambda: (lambda x, out: quorval.core_2d_fast(0.5, x, Y, 10, 1,
                                                                      out=out))(*grid_over_x()),
     ValueError, "overlaps x"),
    ("field out is h", lambda: (lambda h: quorval.field(h, X, Y, 10, 1, out=h))(
        numpy.full((3, 4), 0.5)), ValueError, "overlaps h"),
    ("path out is t", lambda: (lambda t: quorval.path(0.5, t, 10, 1, out=t))(T.copy()),
     ValueError, "overlaps t"),
    ("grid out transposed", lambda: quorval.core_2d_seeded(0.5, X, Y, 10, 1,
                                                           out=numpy.zeros((4, 3))),
     ValueError, "transposed"),
    ("grid h transposed", lambda: quorval.core_2d_seeded(numpy.full((4, 3), 0.5), X, Y, 10, 1),
     ValueError, "transposed"),
    ("field h transposed", lambda: quorval.field(numpy.full((4, 3), 0.5), X, Y, 10, 1),
     ValueError, "transposed"),
    ("grid out flat array", lambda: quorval.core_2d_seeded(0.5, X, Y, 10, 1,
                                                           out=numpy.zeros(12)),
     ValueError, "(3, 4)"),
    ("grid h too short", lambda: quorval.core_2d_seeded(numpy.full(11, 0.5), X, Y, 10, 1),
     ValueError, "(3, 4)"),
    ("line h too long", lambda: quorval.core_1d_seeded(numpy.full(9, 0.5), T, 10, 1),
     ValueError, "shaped (9,)"),
    ("line h two-dimensional", lambda: quorval.core_1d_seeded(numpy.full((2, 4), 0.5), T, 10, 1),
     ValueError, "(8,)"),
    ("t two-dimensional", lambda: quorval.core_1d_seeded(0.5, T.reshape(2, 4), 10, 1),
     ValueError, "one-dimensional"),
    ("fractional n_terms", lambda: quorval.core_1d_seeded(0.5, T, 4999.9, 1),
     ValueError, "4999.9 is not a whole number"),
    ("fractional seed", lambda: quorval.core_2d_seeded(0.5, X, Y, 10, 9.99),
     ValueError, "seed = 9.99"),
    ("infinite n_terms", lambda: quorval.core_1d_fast(0.5, T, float("inf"), 1),
     ValueError, "not a whole number"),
    ("n_terms as text", lambda: quorval.core_1d_seeded(0.5, T, "5000", 1), TypeError, "str"),
    ("seed as text", lambda: quorval.path(0.5, T, 10, "7"), TypeError, "str"),
    ("n_terms a bool", lambda: quorval.core_1d_seeded(0.5, T, True, 1), TypeError, "bool"),
    ("n_terms past an int", lambda: quorval.core_1d_seeded(0.5, T, 2**31, 1),
     ValueError, "32-bit"),
    ("complex t", lambda: quorval.core_1d_seeded(0.5, T + 1j, 10, 1), TypeError, "complex"),
    ("complex h", lambda: quorval.path(0.5 + 0j, T, 10, 1), TypeError, "complex"),
    ("complex x", lambda: quorval.field(0.5, X.astype(complex), Y, 10, 1), TypeError, "complex"),
    ("complex n_terms", lambda: quorval.core_1d_seeded(0.5, T, 10 + 0j, 1), TypeError, "complex"),
    ("complex out", lambda: quorval.core_1d_seeded(0.5, T, 10, 1, out=numpy.zeros(8, complex)),
     TypeError, "complex"),
    ("h as text", lambda: quorval.core_1d_seeded("0.5", T, 10, 1), TypeError, "string"),
    ("t of strings", lambda: quorval.core_1d_seeded(0.5, ["0", "1"], 10, 1), TypeError, "<U1"),
    ("y as text", lambda: quorval.field(0.5, X, "0123", 10, 1), TypeError, "string"),
    ("h with None", lambda: quorval.core_1d_seeded([0.5, None], [0.0, 1.0], 10, 1),
     TypeError, "object"),
    ("seed None, line", lambda: quorval.core_1d_seeded(0.5, T, 10, None),
     TypeError, "core_1d_seeded needs a seed"),
    ("seed None, grid", lambda: quorval.core_2d_fast(0.5, X, Y, 10, None),
     TypeError, "core_2d_fast needs a seed"),
    ("n_terms None", lambda: quorval.core_2d_seeded(0.5, X, Y, None, 1),
     TypeError, "n_terms is missing"),
    ("path with no terms", lambda: quorval.path(0.5, T, 0, 1), ValueError, "1 to 2147483647"),
    ("field with negative terms", lambda: quorval.field(0.5, X, Y, -3, 1),
     ValueError, "1 to 2147483647"),
    ("exact as text", lambda: quorval.path(0.5, T, 10, 1, exact="no"), TypeError,
     "True or False"),
    ("remainder as text", lambda: quorval.field(0.5, X, Y, 10, 1, remainder="no"), TypeError,
     "remainder must be True or False"),
    ("remainder None", lambda: quorval.path(0.5, T, 10, 1, remainder=None), TypeError,
     "remainder must be True or False"),
    ("remainder positional", lambda: quorval.path(0.5, T, 10, 1, False, False), TypeError,
     "positional"),
    ("remainder without a seed", lambda: quorval.core_2d_remainder(0.5, X, Y, 10, None),
     TypeError, "core_2d_remainder needs a seed"),
    ("remainder out is t", lambda: (lambda t: quorval.core_1d_remainder(0.5, t, 10, 1, out=t))(
        T.copy()), ValueError, "overlaps t"),
    ("remainder h transposed", lambda: quorval.core_2d_remainder(numpy.full((4, 3), 0.5), X, Y,
                                                                  10, 1), ValueError,
     "transposed"),
    ("out float32", lambda: quorval.core_1d_seeded(0.5, T, 10, 1, out=numpy.zeros(8, "f4")),
     ValueError, "of dtype float32"),
    ("out strided", lambda: quorval.core_1d_seeded(0.5, T, 10, 1, out=numpy.zeros(16)[::2]),
     ValueError, "not C-contiguous"),
    ("out read-only", lambda: quorval.core_1d_seeded(
        0.5, T, 10, 1, out=numpy.broadcast_to(numpy.zeros(1), (8,))), ValueError, "read-only"),
]


@pytest.mark.parametrize("call, error, words", [row[1:] for row in REFUSED],
                         ids=[row[0] for row in REFUSED])
def test_refused(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_a_refused_call_writes_nothing():
    h = numpy.full(8, 0.5)
    with pytest.raises(ValueError):
        quorval.core_1d_seeded(h, T, 100, 1, out=h)
    assert numpy.all(h == 0.5)
    t, out = overlapping_halves()
    t[:] = T
    with pytest.raises(ValueError):
        quorval.core_1d_seeded(0.5, t, 100, 1, out=out)
    assert numpy.array_equal(t, T)


ACCEPTED = [
    # Spellings of the same call: whole floats, numpy integers, lists, an h
    # per node in either layout, a list out written back.
    ("n_terms 200.0", lambda: quorval.core_1d_seeded(0.5, T, 200.0, 3)),
    ("n_terms numpy.int32", lambda: quorval.core_1d_seeded(0.5, T, numpy.int32(200), 3)),
    ("seed numpy.uint32", lambda: quorval.core_1d_seeded(0.5, T, 200, numpy.uint32(3))),
    ("seed 3 + 2**32", lambda: quorval.core_1d_seeded(0.5, T, 200, 3 + 2**32)),
    ("seed 3.0", lambda: quorval.core_1d_seeded(0.5, T, 200, 3.0)),
    ("t a list", lambda: quorval.core_1d_seeded(0.5, T.tolist(), 200, 3)),
    ("h float32", lambda: quorval.core_1d_seeded(numpy.full(8, 0.5, "f4"), T, 200, 3)),
    ("h an integer list", lambda: quorval.core_1d_seeded([0.5] * 8, T, 200, 3)),
    ("out a list", lambda: (lambda out: (quorval.core_1d_seeded(0.5, T, 200, 3, out=out),
                                         numpy.array(out))[1])([0.0] * 8)),
]


@pytest.mark.parametrize("call", [row[1] for row in ACCEPTED], ids=[row[0] for row in ACCEPTED])
def test_accepted_spellings_of_one_call(call):
    expected = quorval.core_1d_seeded(0.5, T, 200, 3)
    assert numpy.array_equal(numpy.asarray(call()), expected)


def test_without_numpy_the_same_arguments_are_refused():
    # The list route converts element by element: it must refuse what the
    # numpy route refuses.
    script = textwrap.dedent("""
        import sys
        sys.modules["numpy"] = None
        import quorval
        assert quorval.numpy is None
        t = [0.0, 0.5, 1.0]
        refused = [
            (lambda: quorval.core_1d_seeded(0.5, ["0", "1"], 10, 1), TypeError),
            (lambda: quorval.core_1d_seeded(0.5, [0.0, 1j], 10, 1), TypeError),
            (lambda: quorval.core_1d_seeded("0.5", t, 10, 1), TypeError),
            (lambda: quorval.core_1d_seeded(0.5, t, 10.5, 1), ValueError),
            (lambda: quorval.core_1d_seeded(0.5, t, 10, None), TypeError),
            (lambda: quorval.core_2d_seeded([0.5] * 5, t, [0.0, 1.0], 10, 1), ValueError),
            (lambda: quorval.path(0.5, t, 0, 1), ValueError),
        ]
        for call, error in refused:
            try:
                call()
            except error:
                continue
            raise SystemExit("accepted: %r" % (call,))
        series = quorval.path(0.5, t, seed=4, remainder=False, draws=15)
        assert series == quorval.core_1d_seeded(0.5, t, series.n_terms, 4) and series.seed == 4
        path = quorval.path(0.5, t, seed=4, draws=15)
        out = quorval.core_1d_fast(0.5, t, path.n_terms, 4)
        assert quorval.core_1d_remainder(0.5, t, path.n_terms, 4, out=out) == (out, 0)
        assert path == out and path.remainder_added and not series.remainder_added
        full = quorval.path(0.5, t, seed=4)
        expected, status = quorval._library().core_1d_fast_draws(0.5, t, full.n_terms, 4,
                                                                 quorval.DRAWS_FULL)
        expected, status = quorval._library().core_1d_remainder_draws(
            0.5, t, full.n_terms, 4, quorval.DRAWS_FULL, expected)
        assert full == expected and status == 0
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.stdout.strip() == "ok", run.stderr
