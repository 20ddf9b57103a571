"""The installed package imports from any directory, with the library it was
installed with and no search path set."""
import os
import subprocess
import sys

import quorval

SOURCE_PACKAGE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "quorval"))


def test_the_suite_runs_the_installed_package():
    assert not os.path.realpath(quorval.__file__).startswith(SOURCE_PACKAGE + os.sep), \
        "run the suite from outside the source tree, against the installed package"


def test_importable_from_a_clean_directory(tmp_path):
    script = ("import os, quorval; t = [k / 99 for k in range(100)];"
              "p = quorval.path(0.5, t, seed=2); print(os.path.realpath(quorval.__file__));"
              "print(os.path.realpath(quorval._library().cdll._name)); print(p.n_terms)")
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "QUORVAL_REFERENCE")}
    run = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), env=environment,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    module, library, n_terms = run.stdout.split("\n")[:3]
    package = os.path.dirname(module)
    assert os.path.realpath(quorval.__file__) == module
    # pip puts the library inside the package; cmake --install records where
    # it put it, relative to the package.
    try:
        from quorval import _installed
        beside = os.path.normpath(os.path.join(package, _installed.LIBRARY_DIRECTORY))
    except ImportError:
        beside = package
    assert os.path.dirname(library) == os.path.realpath(beside)
    assert int(n_terms) == 50  # ceil(sqrt(8 pi / spacing)), the tool's default with the remainder


def test_dask_is_imported_only_with_quorval_dask():
    script = ("import sys, quorval; assert 'dask' not in sys.modules;"
              "import quorval.dask; assert 'dask' in sys.modules; print('ok')")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.stdout.strip() == "ok", run.stderr
