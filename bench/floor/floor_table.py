"""The grid benchmark's JSON (quorval_bench_floor --benchmark_out=FILE) as a
Markdown table: per case the medians over the repetitions, and the spread of
the ratio to the floor (each repetition's ratio is taken within its own
iterations, the floor and the field timed in turn).

    python3 bench/floor/floor_table.py FILE
"""
import json
import statistics
import sys

TARGETS = {"h = 0.3": 1.5, "h = 0.7": 1.5, "h 0.2 to 0.8 along x": 6.0}


def main(path):
    with open(path) as source:
        report = json.load(source)
    cases = {}
    for run in report["benchmarks"]:
        if run.get("run_type") != "iteration" or "error_occurred" in run:
            continue
        cases.setdefault(run["run_name"], []).append(run)
    print("| grid | h | head N | floor side | floor (ms) | head (ms) | remainder (ms) | "
          "field (ms) | field / floor (min-max) | head / floor | target |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, runs in cases.items():
        n = name.split("/n:")[1].split("/")[0]
        label = runs[0]["label"]

        def median(key):
            return statistics.median(run[key] for run in runs)
        ratios = [run["vs_floor"] for run in runs]
        print("| %s² | %s | %d | %d² | %.1f | %.1f | %.1f | %.1f | %.2f (%.2f-%.2f) | %.2f | "
              "%s |" % (n, label.replace("h = ", "").replace("h ", ""), median("N"),
                        median("side"), median("floor_ms"), median("head_ms"),
                        median("remainder_ms"), median("real_time"), statistics.median(ratios),
                        min(ratios), max(ratios), median("head_vs_floor"),
                        "≤ %g" % TARGETS[label] if label in TARGETS else ""))
    print()
    planned = {}
    for name, runs in cases.items():
        planned["%d²" % runs[0]["side"]] = runs[0]["plan_s"]
    print("%s repetitions per case; planning the floor (FFTW_MEASURE, not timed) took %s"
          % ("/".join(sorted({str(len(runs)) for runs in cases.values()})),
             ", ".join("%.1f s at %s" % (s, side) for side, s in planned.items())))
    missing = [run["name"] for run in report["benchmarks"] if "error_occurred" in run]
    for name in missing:
        print("skipped: %s" % name, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
