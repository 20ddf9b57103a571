"""Wall time of an ensemble of fields and of one banded exact field, in one
process and on LocalClusters of worker processes (loopback only).

    python3 dask_scaling.py [--workers 4,15] [--fields 64] [--size 512]
                            [--band-size 1024] [--band-terms 20000] [--h ramp|0.5]

The one-process figure is a plain loop of quorval.field() calls (one thread);
a cluster has one thread per worker process, and its time includes sending
the fields back to this process. Prints one Markdown table.
"""
import argparse
import time

import numpy
import distributed

import quorval
import quorval.dask


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def exponents(choice, n):
    if choice == "ramp":  # 0.2 to 0.8 along x, constant along y
        return numpy.repeat(numpy.linspace(0.2, 0.8, n)[:, None], n, axis=1)
    return float(choice)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", default="4,15")
    parser.add_argument("--fields", type=int, default=64)
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--band-size", type=int, default=1024)
    parser.add_argument("--band-terms", type=int, default=20000)
    parser.add_argument("--band-rows", type=int, default=32)
    parser.add_argument("--h", default="ramp")
    args = parser.parse_args()

    x = numpy.linspace(0.0, 1.0, args.size)
    h = exponents(args.h, args.size)
    big = numpy.linspace(0.0, 1.0, args.band_size)
    big_h = exponents(args.h, args.band_size)
    seed = 20261222

    def ensemble_here():
        for i in range(args.fields):
            quorval.field(h, x, x, seed=seed + i)

    def band_here():
        quorval.field(big_h, big, big, args.band_terms, seed, exact=True)

    rows = [("one process", seconds(ensemble_here), seconds(band_here))]
    for workers in [int(w) for w in args.workers.split(",")]:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster):
            quorval.dask.ensemble_paths(0.5, x, workers, 10, seed=1).compute()  # warm the workers
            ensemble = quorval.dask.ensemble_fields(h, x, x, args.fields, seed=seed)
            banded = quorval.dask.field(big_h, big, big, args.band_terms, seed,
                                        chunks=(args.band_rows, None))
            rows.append(("LocalCluster, %d workers" % workers, seconds(ensemble.compute),
                         seconds(banded.compute)))

    terms = quorval.default_field_terms(x, x)
    print("| run | %d fields of %d² (fast twin, %d terms) | speed-up | exact %d² field, %d "
          "terms, bands of %d rows | speed-up |" % (args.fields, args.size, terms, args.band_size,
                                                    args.band_terms, args.band_rows))
    print("|---|---|---|---|---|")
    base_ensemble, base_band = rows[0][1], rows[0][2]
    for name, ensemble_s, band_s in rows:
        print("| %s | %.1f s | %.1f× | %.1f s | %.1f× |" % (
            name, ensemble_s, base_ensemble / ensemble_s, band_s, base_band / band_s))


if __name__ == "__main__":
    main()
