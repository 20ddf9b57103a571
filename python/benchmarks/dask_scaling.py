"""Wall time of an ensemble of fields and of one banded exact field, in one
process and on LocalClusters of worker processes (loopback only), and what
the banded field's remainder costs against one band's series.

    python3 dask_scaling.py [--workers 4,15] [--fields 64] [--size 512]
                            [--band-size 1024] [--band-terms 20000]
                            [--band-rows 32] [--h ramp|0.5] [--series-only]
                            [--costs-only]

The one-process figure is a plain loop of quorval.field() calls (one thread);
a cluster has one thread per worker process, and its time includes sending
the fields back to this process. Every run adds the remainder, as
quorval.field() does by default, unless --series-only. Prints two Markdown
tables: the scaling, and the costs in this process of the remainder of the
whole banded grid (drawn once by quorval.dask.field) and of the series of one
band (one task each), the exact and the fast kernel, at --band-terms and at
the default term count.
"""
import argparse
import time

import numpy

import quorval


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def best_of(count, run):
    return min(seconds(run) for _ in range(count))


def exponents(choice, n):
    if choice == "ramp":  # 0.2 to 0.8 along x, constant along y
        return numpy.repeat(numpy.linspace(0.2, 0.8, n)[:, None], n, axis=1)
    return float(choice)


def scaling(args, remainder):
    import distributed
    import quorval.dask

    x = numpy.linspace(0.0, 1.0, args.size)
    h = exponents(args.h, args.size)
    big = numpy.linspace(0.0, 1.0, args.band_size)
    big_h = exponents(args.h, args.band_size)
    seed = 20261222

    def ensemble_here():
        for i in range(args.fields):
            quorval.field(h, x, x, seed=seed + i, remainder=remainder)

    def band_here():
        quorval.field(big_h, big, big, args.band_terms, seed, exact=True, remainder=remainder)

    rows = [("one process", seconds(ensemble_here), seconds(band_here))]
    for workers in [int(w) for w in args.workers.split(",")]:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster):
            quorval.dask.ensemble_paths(0.5, x, workers, 10, seed=1).compute()  # warm the workers
            ensemble = quorval.dask.ensemble_fields(h, x, x, args.fields, seed=seed,
                                                    remainder=remainder)
            banded = quorval.dask.field(big_h, big, big, args.band_terms, seed,
                                        chunks=(args.band_rows, None), remainder=remainder)
            rows.append(("LocalCluster, %d workers" % workers, seconds(ensemble.compute),
                         seconds(banded.compute)))

    terms = quorval.default_field_terms(x, x, remainder)
    what = "with the remainder" if remainder else "the series alone"
    print("| run (%s, h %s) | %d fields of %d² (fast twin, %d terms) | speed-up | exact %d² "
          "field, %d terms, bands of %d rows | speed-up |"
          % (what, args.h, args.fields, args.size, terms, args.band_size, args.band_terms,
             args.band_rows))
    print("|---|---|---|---|---|")
    base_ensemble, base_band = rows[0][1], rows[0][2]
    for name, ensemble_s, band_s in rows:
        print("| %s | %.1f s | %.1f× | %.1f s | %.1f× |" % (
            name, ensemble_s, base_ensemble / ensemble_s, band_s, base_band / band_s))


def costs(args):
    """The remainder of the whole grid against the series of one band, in
    this process on one thread: best of three (one for the long exact
    bands)."""
    n, rows, seed = args.band_size, args.band_rows, 20261222
    x = numpy.linspace(0.0, 1.0, n)
    h = exponents(args.h, n)
    band_h = h if isinstance(h, float) else h[:rows]
    bands = -(-n // rows)
    print()
    print("| h %s, %d² in %d bands of %d rows | remainder of the whole grid | series of one "
          "band, exact | series of one band, fast twin |" % (args.h, n, bands, rows))
    print("|---|---|---|---|")
    for terms in (args.band_terms, quorval.default_field_terms(x, x)):
        whole = best_of(3, lambda: quorval.core_2d_remainder(h, x, x, terms, seed))
        exact = best_of(1 if terms > 10**5 else 3,
                        lambda: quorval.core_2d_seeded(band_h, x[:rows], x, terms, seed))
        fast = best_of(3, lambda: quorval.core_2d_fast(band_h, x[:rows], x, terms, seed))
        print("| %d terms | %.2f s | %.2f s (%.2f× the remainder) | %.3f s (%.2f×) |"
              % (terms, whole, exact, exact / whole, fast, fast / whole))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", default="4,15")
    parser.add_argument("--fields", type=int, default=64)
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--band-size", type=int, default=1024)
    parser.add_argument("--band-terms", type=int, default=20000)
    parser.add_argument("--band-rows", type=int, default=32)
    parser.add_argument("--h", default="ramp")
    parser.add_argument("--series-only", action="store_true",
                        help="the series alone, without the remainder")
    parser.add_argument("--costs-only", action="store_true",
                        help="only the remainder against one band's series, no cluster")
    args = parser.parse_args()
    if not args.costs_only:
        scaling(args, remainder=not args.series_only)
    costs(args)


if __name__ == "__main__":
    main()
