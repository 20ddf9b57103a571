"""The input policy shared with the R package and the tool (docs/input.md):
one table of cases (tests/hosts/input_policy.csv), each run through path()
or field(), and through the C remainder itself to see the status it returns."""
import csv
import os
import re

import numpy
import pytest

import quorval

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "hosts",
                     "input_policy.csv")


def read_cases():
    with open(TABLE) as file:
        return list(csv.DictReader(line for line in file if not line.startswith("#")))


CASES = read_cases()


def base_inputs(case):
    """The case's arguments: its base call with one argument changed."""
    if case["call"] == "path":
        j = numpy.arange(1100.0)
        t = (j + 0.3 * numpy.sin(j + 1.0)) / 1100.0 if case["points"] == "uneven" \
            else numpy.arange(16.0) / 15.0
        arguments = dict(t=t, h=numpy.full(t.size, 0.5))
    else:
        x = numpy.arange(8.0) / 7.0
        if case["points"] == "uneven":
            x[3] += 0.3 / 7.0
        arguments = dict(x=x, y=numpy.arange(8.0) / 7.0, h=numpy.full((8, 8), 0.5))
    value = float(case["value"])
    if case["at"] == "all":
        arguments[case["argument"]] = numpy.full_like(arguments[case["argument"]], value)
    else:
        arguments[case["argument"]].reshape(-1)[int(case["at"])] = value
    return arguments


def call(case, arguments):
    remainder = case["remainder"] == "TRUE"
    if case["call"] == "path":
        return quorval.path(arguments["h"], arguments["t"], seed=7, remainder=remainder)
    return quorval.field(arguments["h"], arguments["x"], arguments["y"], seed=7,
                         remainder=remainder)


@pytest.mark.parametrize("case", CASES, ids=[c["case"] for c in CASES])
def test_the_bindings_follow_the_policy(case):
    arguments = base_inputs(case)
    if case["outcome"] in ("ok", "warning"):
        if case["outcome"] == "warning":
            with pytest.warns(UserWarning, match=case["reason"]):
                result = call(case, arguments)
        else:
            result = call(case, arguments)
        assert numpy.all(numpy.isfinite(result))
        assert result.remainder_added == (case["remainder"] == "TRUE")
        return
    with pytest.raises(ValueError) as raised:
        call(case, arguments)
    assert re.search(case["reason"], str(raised.value), re.IGNORECASE), str(raised.value)
    if "1024" in case["reason"] or "evenly" in case["reason"]:
        assert isinstance(raised.value, quorval.RemainderError)


@pytest.mark.parametrize("case", [c for c in CASES if c["c_status"] != "-"],
                         ids=[c["case"] for c in CASES if c["c_status"] != "-"])
def test_the_c_remainder_returns_the_tables_status(case):
    arguments = base_inputs(case)
    expected = getattr(quorval, "REMAINDER_" + case["c_status"])
    if case["call"] == "path":
        t = arguments["t"]
        terms = quorval.default_path_terms(t[numpy.isfinite(t)])
        _, status = quorval.core_1d_remainder(arguments["h"], t, terms, 7)
    else:
        x, y = arguments["x"], arguments["y"]
        terms = quorval.default_field_terms(x[numpy.isfinite(x)], y[numpy.isfinite(y)])
        _, status = quorval.core_2d_remainder(arguments["h"], x, y, terms, 7)
    assert status == expected, quorval.status_message(status)
    assert quorval.status_message(status) != "unknown status"


def test_every_status_has_its_own_message():
    statuses = [getattr(quorval, n) for n in dir(quorval) if n.startswith("REMAINDER_")]
    messages = [quorval.status_message(s) for s in statuses]
    assert len(set(messages)) == len(statuses) == 7
    assert quorval.status_message(99) == "unknown status"
