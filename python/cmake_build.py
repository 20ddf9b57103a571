"""The setuptools side of `pip install .`: builds the shared library with
CMake and puts it inside the package, next to the module that loads it.

Both setup.py files (the repository's root and python/) call
setup_quorval(); only the paths differ.
"""
import glob
import os
import re
import shlex
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

# What the build produces on each platform, under the name the package
# looks for first (see quorval/_library.py).
LIBRARY_FILES = ("libQuorval.so.0", "libQuorval.dylib", "Quorval.dll")


def project_version(source_root):
    with open(os.path.join(source_root, "CMakeLists.txt")) as cmake_lists:
        found = re.search(r"project\(Quorval\s+VERSION\s+([0-9.]+)", cmake_lists.read())
    if found is None:
        raise RuntimeError("no project(Quorval VERSION ...) in %s/CMakeLists.txt" % source_root)
    return found.group(1)


def build_library(source_root, build_dir):
    """Configures and builds only the shared library (no tests, tools or
    benchmarks, so only CMake and a C++ compiler are needed), and returns the
    path of the library file."""
    output_dir = os.path.join(build_dir, "library")
    configure = ["cmake", "-S", source_root, "-B", build_dir,
                 "-DCMAKE_BUILD_TYPE=Release",
                 "-DQUORVAL_BUILD_TESTS=OFF", "-DQUORVAL_BUILD_BENCH=OFF",
                 "-DQUORVAL_BUILD_TOOLS=OFF", "-DQUORVAL_BUILD_EXAMPLES=OFF",
                 "-DQUORVAL_INSTALL_PYTHON=OFF",
                 "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=" + output_dir,
                 "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=" + output_dir]
    if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja") \
            and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    configure += shlex.split(os.environ.get("QUORVAL_CMAKE_ARGS", ""))
    try:
        subprocess.run(configure, check=True)
    except FileNotFoundError:
        raise RuntimeError("building quorval needs CMake (Debian: apt-get install cmake g++)")
    subprocess.run(["cmake", "--build", build_dir, "--target", "Quorval", "--config", "Release",
                    "--parallel", str(os.cpu_count() or 1)], check=True)
    for name in LIBRARY_FILES:
        found = glob.glob(os.path.join(output_dir, "**", name), recursive=True)
        if found:
            return found[0]
    raise RuntimeError("the CMake build left no %s in %s" % (" or ".join(LIBRARY_FILES),
                                                               output_dir))


def _build_py_with_library(source_root):
    class BuildPyWithLibrary(build_py):
        """build_py, then the shared library copied into the built package."""

        def run(self):
            super().run()
            build_dir = os.path.join(self.get_finalized_command("build").build_temp, "cmake")
            library = build_library(os.path.abspath(source_root), os.path.abspath(build_dir))
            # copyfile follows the soname link: the package holds the file itself.
            shutil.copyfile(library, os.path.join(self.build_lib, "quorval",
                                                  os.path.basename(library)))

    return BuildPyWithLibrary


class _PlatformDistribution(Distribution):
    """The package holds a compiled library, so its wheel is for one platform."""

    def has_ext_modules(self):
        return True


def setup_quorval(source_root, package_dir):
    setup(
        name="quorval",
        version=project_version(source_root),
        description="Multifractional random paths and fields (ctypes binding of the Quorval "
                    "library)",
        license="MIT",
        python_requires=">=3.8",
        packages=["quorval"],
        package_dir={"quorval": package_dir},
        extras_require={"numpy": ["numpy"], "dask": ["numpy", "dask[array]", "distributed"]},
        distclass=_PlatformDistribution,
        cmdclass={"build_py": _build_py_with_library(source_root)},
        zip_safe=False,
    )
