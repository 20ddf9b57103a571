"""An ensemble of fields and one banded exact field with quorval.dask, on a
LocalCluster of this machine or on a running Dask cluster.

    python3 dask_example.py [--scheduler tcp://HOST:8786] [--store fields.zarr]

Without --scheduler it starts four worker processes here, listening on the
loopback only. Every worker needs the quorval package installed.
"""
import argparse

import numpy
import distributed

import quorval
import quorval.dask


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--store", default="fields.zarr", help="Zarr store for the ensemble")
    args = parser.parse_args()
    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:
        client = distributed.Client(distributed.LocalCluster(
            n_workers=4, threads_per_worker=1, host="127.0.0.1", dashboard_address=None))

    with client:
        # 16 fields of 256 x 256, h rising from 0.2 to 0.8 along x; field i
        # uses seed 7 + i, four fields per task.
        x = numpy.linspace(0.0, 1.0, 256)
        h = numpy.repeat(numpy.linspace(0.2, 0.8, 256)[:, None], 256, axis=1)
        fields = quorval.dask.ensemble_fields(h, x, x, 16, seed=7, chunks=4)
        fields.to_zarr(args.store, overwrite=True)
        tenth = quorval.field(h, x, x, seed=7 + 10)  # the same bits, computed here
        same = numpy.array_equal(fields[10].compute(), tenth)
        print("16 fields written to %s; field 10 equals a local call: %s" % (args.store, same))

        # One exact field of 512 x 512 in bands of 32 rows of x.
        y = numpy.linspace(0.0, 1.0, 512)
        banded = quorval.dask.field(0.5, y, y, 5000, seed=7, chunks=(32, None))
        values = banded.compute()
        print("a banded field of %d x %d, values %.3f to %.3f" % (values.shape + (values.min(),
                                                                            values.max())))
        return 0 if same else 1


if __name__ == "__main__":
    raise SystemExit(main())
