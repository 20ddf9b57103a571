"""The installed package gives the C kernels' bits for the reference problem,
and the fast twins agree with them within the header's bound."""
import time

import numpy
import pytest

import quorval


def same_bits(a, b):
    a, b = numpy.asarray(a, dtype=numpy.float64), numpy.asarray(b, dtype=numpy.float64)
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint64), b.view(numpy.uint64))


# A seed is read modulo 2**32, so these name the reference's own seed.
SEED_SPELLINGS = [lambda s: s, lambda s: s + 2**32, lambda s: s % 2**32, numpy.int64]


@pytest.mark.parametrize("spell", SEED_SPELLINGS)
def test_line_kernel_gives_the_c_bits(reference, spell):
    line, _ = reference
    out = line["out0"].copy()
    result = quorval.core_1d_seeded(line["h"], line["t"], line["n_terms"], spell(line["seed"]),
                                    out=out)
    assert result is out
    assert same_bits(out, line["value"])


@pytest.mark.parametrize("spell", SEED_SPELLINGS)
def test_grid_kernel_gives_the_c_bits(reference, spell):
    _, grid = reference
    out = grid["out0"].copy()
    result = quorval.core_2d_seeded(grid["h"], grid["x"], grid["y"], grid["n_terms"],
                                    spell(grid["seed"]), out=out)
    assert result is out
    assert same_bits(out, grid["value"])


def test_grid_exponents_flat_or_shaped_are_the_same_nodes(reference):
    _, grid = reference
    args = (grid["x"], grid["y"], grid["n_terms"], grid["seed"])
    shaped = quorval.core_2d_seeded(grid["h"], *args)
    for h in (grid["h"].reshape(-1), grid["h"].tolist(), grid["h"].reshape(-1).tolist()):
        assert same_bits(quorval.core_2d_seeded(h, *args), shaped)


def test_exact_path_and_field_give_the_c_bits(reference):
    # The series alone: the C kernels' bits.
    line, grid = reference
    out = line["out0"].copy()
    path = quorval.path(line["h"], line["t"], line["n_terms"], line["seed"], exact=True,
                        remainder=False, draws=15, out=out)
    assert same_bits(path, line["value"]) and numpy.shares_memory(path, out)
    assert (path.seed, path.n_terms, path.kernel, path.remainder_added) == (
        line["seed"], line["n_terms"], "core_1d_seeded", False)

    out = grid["out0"].copy()
    field = quorval.field(grid["h"], grid["x"], grid["y"], grid["n_terms"], grid["seed"],
                          exact=True, remainder=False, draws=15, out=out)
    assert same_bits(field, grid["value"])
    assert (field.seed, field.kernel) == (grid["seed"] % 2**32, "core_2d_seeded")


def test_by_default_the_remainder_is_added_to_the_c_bits(reference):
    # The C kernels' bits, then the remainder added into them; the reference
    # points lie on lattices through the origin (t = j/16 - 1, x = k/4 - 1/2).
    line, grid = reference
    path = quorval.path(line["h"], line["t"], line["n_terms"], line["seed"], exact=True,
                        draws=15, out=line["out0"].copy())
    expected, status = quorval.core_1d_remainder(line["h"], line["t"], line["n_terms"],
                                                 line["seed"], out=line["value"].copy())
    assert status == 0 and path.remainder_added is True and same_bits(path, expected)

    field = quorval.field(grid["h"], grid["x"], grid["y"], grid["n_terms"], grid["seed"],
                          exact=True, draws=15, out=grid["out0"].copy())
    expected, status = quorval.core_2d_remainder(grid["h"], grid["x"], grid["y"],
                                                 grid["n_terms"], grid["seed"],
                                                 out=grid["value"].copy())
    assert status == 0 and field.remainder_added is True and same_bits(field, expected)
    assert not same_bits(field, grid["value"])


def test_fast_twins_agree_within_their_bound(reference):
    # The header's bound: 1e-11 * 2 * (|out0| + sum |term|) on the line, times
    # the node's final factor on the grid; the reference's bound column is
    # exactly that quantity over 1e-11.
    line, grid = reference
    path = quorval.path(line["h"], line["t"], line["n_terms"], line["seed"], remainder=False,
                        draws=15, out=line["out0"].copy())
    assert path.kernel == "core_1d_fast"
    assert numpy.all(numpy.abs(path - line["value"]) <= 1e-11 * line["bound"])

    field = quorval.field(grid["h"], grid["x"], grid["y"], grid["n_terms"], grid["seed"],
                          remainder=False, draws=15, out=grid["out0"].copy())
    assert numpy.all(numpy.abs(field - grid["value"]) <= 1e-11 * grid["bound"])


def test_by_default_path_and_field_draw_in_the_full_mode(reference):
    # The _draws functions in DRAWS_FULL, series then remainder; draws=15 the
    # functions without _draws (above).
    line, grid = reference
    for exact, kernel in ((True, "core_1d_seeded_draws"), (False, "core_1d_fast_draws")):
        path = quorval.path(line["h"], line["t"], line["n_terms"], line["seed"], exact=exact)
        series, status = getattr(quorval._library(), kernel)(
            line["h"], line["t"], line["n_terms"], line["seed"], quorval.DRAWS_FULL)
        assert status == 0
        expected, status = quorval._library().core_1d_remainder_draws(
            line["h"], line["t"], line["n_terms"], line["seed"], quorval.DRAWS_FULL, series)
        assert status == 0 and path.kernel == kernel and same_bits(path, expected)
    field = quorval.field(grid["h"], grid["x"], grid["y"], grid["n_terms"], grid["seed"],
                          exact=True, remainder=False)
    expected, status = quorval._library().core_2d_seeded_draws(
        grid["h"], grid["x"], grid["y"], grid["n_terms"], grid["seed"], quorval.DRAWS_FULL)
    assert status == 0 and same_bits(field, expected)
    assert not same_bits(field, quorval.field(grid["h"], grid["x"], grid["y"], grid["n_terms"],
                                              grid["seed"], exact=True, remainder=False,
                                              draws=15))
    with pytest.raises(ValueError, match="'full' or 15"):
        quorval.path(line["h"], line["t"], 10, 1, draws=53)


def test_unseeded_kernels_take_the_clock_second_as_seed(reference):
    # The C library's time() may read a coarse clock a few milliseconds
    # behind time.time(): start well inside a second, so both see the same.
    line, _ = reference
    for _ in range(5):
        while not 0.1 < time.time() % 1.0 < 0.5:
            time.sleep(0.02)
        before = int(time.time())
        clocked = quorval.core_1d(line["h"], line["t"], 50)
        if int(time.time()) == before:
            assert same_bits(clocked, quorval.core_1d_seeded(line["h"], line["t"], 50, before))
            return
    pytest.fail("five calls of 50 terms each took past the end of their second")
