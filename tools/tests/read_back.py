"""The tool's NetCDF and NumPy files, read back with xarray and numpy.

Usage: read_back.py DIR, where DIR holds the files that .ci/stages/41-formats.sh
writes: each run as .csv, .nc and .npy. The CSV holds every double in its
shortest exact form, so the values it reads back as are the kernel's bits;
the NetCDF and NumPy files must give exactly those bits.
"""
import pathlib
import re
import sys

import numpy
import xarray


def same_bits(a, b):
    a, b = numpy.asarray(a, dtype=numpy.float64), numpy.asarray(b, dtype=numpy.float64)
    return a.shape == b.shape and numpy.array_equal(a.view(numpy.uint64), b.view(numpy.uint64))


def check(condition, what):
    if not condition:
        sys.exit("read_back.py: " + what)


def check_attributes(ds, kernel, seed, terms):
    check(ds.attrs["kernel"] == kernel, "kernel attribute " + str(ds.attrs["kernel"]))
    check(int(ds.attrs["seed"]) == seed, "seed attribute " + str(ds.attrs["seed"]))
    check(int(ds.attrs["n_terms"]) == terms, "n_terms attribute")
    # Every run here takes the default: the remainder is added.
    check(ds.attrs["remainder_added"] == "yes", "remainder_added attribute")
    check(ds.attrs["Conventions"].startswith("CF-"), "Conventions attribute")
    # CF's history: one line a step, the UTC time and the command.
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: quorval (grid|line) .*--output \S+\.nc",
                       ds.attrs["history"]) is not None,
          "history attribute " + repr(ds.attrs["history"]))


def check_archive_facts(archive, name, kernel, seed, terms):
    check(str(archive["kernel"]) == kernel, name + ": kernel in npz")
    check(int(archive["n_terms"]) == terms, name + ": n_terms in npz")
    check(bool(archive["remainder_added"]), name + ": remainder_added in npz")
    check(str(archive["library_version"]).startswith("0."), name + ": library_version in npz")
    if seed is not None:
        check(archive["seed"].dtype == numpy.uint32 and int(archive["seed"]) == seed,
              name + ": seed in npz")


def check_field(directory, name, kernel, seed, terms):
    table = numpy.loadtxt(directory / (name + ".csv"), delimiter=",", skiprows=1)
    x = numpy.unique(table[:, 0])
    y = numpy.unique(table[:, 1])
    n_x, n_y = len(x), len(y)
    # CSV rows run with y fastest: reshaped they are [k, l] at (x[k], y[l]).
    value = table[:, 3].reshape(n_x, n_y)
    h = table[:, 2].reshape(n_x, n_y)

    with xarray.open_dataset(directory / (name + ".nc")) as ds:
        check(ds["value"].dims == ("y", "x"), name + ": dims " + str(ds["value"].dims))
        check(same_bits(ds["x"], table[::n_y, 0]), name + ": x")
        check(same_bits(ds["y"], table[:n_y, 1]), name + ": y")
        check(same_bits(ds["value"].transpose("x", "y"), value), name + ": value from xarray")
        check(same_bits(ds["h"].transpose("x", "y"), h), name + ": h from xarray")
        check(same_bits(ds["value"].sel(x=x[1], y=y[2]), value[1, 2]),
              name + ": sel by coordinates")
        check_attributes(ds, kernel, seed, terms)

    array = numpy.load(directory / (name + ".npy"))
    check(array.shape == (n_x, n_y), name + ": npy shape " + str(array.shape))
    check(array.dtype == numpy.float64 and array.flags["C_CONTIGUOUS"], name + ": npy layout")
    check(same_bits(array, value), name + ": value from npy")
    check(numpy.isfinite(array.mean()), name + ": npy mean")

    with numpy.load(directory / (name + ".npz"), allow_pickle=False) as archive:
        check(same_bits(archive["value"], value), name + ": value from npz")
        check(same_bits(archive["h"], h), name + ": h from npz")
        check(same_bits(archive["x"], table[::n_y, 0]), name + ": x from npz")
        check(same_bits(archive["y"], table[:n_y, 1]), name + ": y from npz")
        check_archive_facts(archive, name, kernel, seed, terms)


def check_paths(directory, name, kernel, seed, terms, paths):
    table = numpy.loadtxt(directory / (name + ".csv"), delimiter=",", skiprows=1, ndmin=2)
    values = table[:, 2:]
    with xarray.open_dataset(directory / (name + ".nc")) as ds:
        check(same_bits(ds["t"], table[:, 0]), name + ": t")
        check(same_bits(ds["h"], table[:, 1]), name + ": h")
        if paths == 1:
            check(ds["value"].dims == ("t",), name + ": dims " + str(ds["value"].dims))
            check(same_bits(ds["value"], values[:, 0]), name + ": value from xarray")
        else:
            check(ds["value"].dims == ("path", "t"), name + ": dims " + str(ds["value"].dims))
            check(same_bits(ds["value"].transpose("t", "path"), values),
                  name + ": paths from xarray")
            expected = [(seed + p) % 2**32 for p in range(paths)]
            check(ds["seed"].values.tolist() == expected,
                  name + ": seeds " + str(ds["seed"].values))
        check_attributes(ds, kernel, seed, terms)

    array = numpy.load(directory / (name + ".npy"))
    check(array.shape == ((len(table),) if paths == 1 else (paths, len(table))),
          name + ": npy shape " + str(array.shape))
    check(same_bits(array, values[:, 0] if paths == 1 else values.T), name + ": values from npy")

    with numpy.load(directory / (name + ".npz"), allow_pickle=False) as archive:
        check(same_bits(archive["t"], table[:, 0]), name + ": t from npz")
        check(same_bits(archive["h"], table[:, 1]), name + ": h from npz")
        check(same_bits(archive["value"], values[:, 0] if paths == 1 else values.T),
              name + ": values from npz")
        if paths > 1:
            seeds = [(seed + p) % 2**32 for p in range(paths)]
            check(archive["seed"].dtype == numpy.uint32 and list(archive["seed"]) == seeds,
                  name + ": seeds from npz")
        check_archive_facts(archive, name, kernel, seed if paths == 1 else None, terms)


def check_piece(directory):
    """Rows 10 to 19 of "field", written with --rows 10:20: numpy.load passes over the note
    after the header's dictionary, xarray shows it as the attribute quorval_piece."""
    table = numpy.loadtxt(directory / "field.csv", delimiter=",", skiprows=1)
    n_y = len(numpy.unique(table[:, 1]))
    value = table[:, 3].reshape(-1, n_y)[10:20]
    array = numpy.load(directory / "piece.npy")
    check(array.shape == (10, n_y), "piece: npy shape " + str(array.shape))
    check(same_bits(array, value), "piece: value from npy")
    with xarray.open_dataset(directory / "piece.nc") as ds:
        note = ds.attrs["quorval_piece"]
        check(note.startswith("quorval piece 2: grid rows 10:20 of 37, 23 columns, seed 11,"),
              "piece: note " + note)
        check(same_bits(ds["value"].transpose("x", "y"), value), "piece: value from xarray")


def main():
    directory = pathlib.Path(sys.argv[1])
    check_field(directory, "field", "core_2d_seeded_draws", 11, 3000)
    check_field(directory, "fast_field", "core_2d_fast_draws", 12, 5000)
    check_paths(directory, "path", "core_1d_fast_draws", 13, 4000, 1)
    check_paths(directory, "paths", "core_1d_fast_draws", 4294967295, 4000, 3)
    check_piece(directory)
    print("read_back.py: xarray and numpy read the same bits as the CSV")


main()
