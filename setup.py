# pip install . from the repository's root; see python/cmake_build.py.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
from cmake_build import setup_quorval  # noqa: E402

setup_quorval(source_root=".", package_dir="python/quorval")
