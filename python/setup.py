# pip install . from python/; see cmake_build.py.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cmake_build import setup_quorval  # noqa: E402

setup_quorval(source_root="..", package_dir="quorval")
