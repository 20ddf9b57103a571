"""The build backend of `pip install .` (PEP 517): builds the shared library
with CMake and writes a wheel of the package quorval with the library inside
it, next to the module that loads it.

It needs nothing beyond Python's standard library, CMake and a C++ compiler:
no setuptools and no wheel, so pip's isolated build environment has nothing
to download and `pip install .` works offline, with or without
--no-build-isolation. Both pyproject.toml files (the repository's root and
python/) name this module; the hooks run in the directory of the one pip was
given.
"""
import base64
import glob
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sysconfig
import zipfile

# What the build produces on each platform, under the name the package
# looks for first (see quorval/_library.py).
LIBRARY_FILES = ("libQuorval.so.0", "libQuorval.dylib", "Quorval.dll")

# The package's own files that go into the wheel beside the library.
PACKAGE_PATTERNS = ("*.py", "py.typed")

SUMMARY = "Multifractional random paths and fields (ctypes binding of the Quorval library)"
EXTRAS = {"numpy": ["numpy"], "xarray": ["numpy", "xarray"],
          "dask": ["numpy", "dask[array]", "distributed"]}


def _layout():
    """(source_root, package_dir) for the directory pip runs the hooks in."""
    if os.path.exists(os.path.join("quorval", "__init__.py")):
        return os.path.abspath(".."), os.path.abspath("quorval")
    return os.path.abspath("."), os.path.abspath(os.path.join("python", "quorval"))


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
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    subprocess.run(["cmake", "--build", build_dir, "--target", "Quorval", "--config", "Release",
                    "--parallel", jobs], check=True)
    for name in LIBRARY_FILES:
        found = glob.glob(os.path.join(output_dir, "**", name), recursive=True)
        if found:
            return found[0]
    raise RuntimeError("the CMake build left no %s in %s" % (" or ".join(LIBRARY_FILES),
                                                               output_dir))


def _platform_tag():
    # The library is not a Python extension: any Python 3 on this platform.
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _metadata(version):
    lines = ["Metadata-Version: 2.1", "Name: quorval", "Version: " + version,
             "Summary: " + SUMMARY, "License: MIT", "Requires-Python: >=3.8"]
    for extra, requirements in EXTRAS.items():
        lines.append("Provides-Extra: " + extra)
        lines += ['Requires-Dist: %s ; extra == "%s"' % (r, extra) for r in requirements]
    return "\n".join(lines) + "\n"


def _wheel_file(tag):
    return ("Wheel-Version: 1.0\nGenerator: quorval cmake_build\nRoot-Is-Purelib: false\n"
            "Tag: %s\n" % tag)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _package_files(package_dir, library):
    """(name in the wheel, bytes) for the package's files and the library."""
    names = sorted({path for pattern in PACKAGE_PATTERNS
                    for path in glob.glob(os.path.join(package_dir, pattern))})
    # _installed.py belongs to cmake --install only: a wheel holds its library.
    names = [n for n in names if os.path.basename(n) != "_installed.py"]
    files = []
    for path in names + [library]:
        with open(path, "rb") as file:  # the library's file itself, not its soname link
            files.append(("quorval/" + os.path.basename(path), file.read()))
    return files


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    source_root, package_dir = _layout()
    version = project_version(source_root)
    library = build_library(source_root, os.path.join(source_root, "build", "pip"))
    tag = "py3-none-" + _platform_tag()
    name = "quorval-%s-%s.whl" % (version, tag)
    info = "quorval-%s.dist-info" % version
    files = _package_files(package_dir, library)
    files += [(info + "/METADATA", _metadata(version).encode()),
              (info + "/WHEEL", _wheel_file(tag).encode())]
    record = "\n".join([_record_line(n, d) for n, d in files] + [info + "/RECORD,,"]) + "\n"
    files.append((info + "/RECORD", record.encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for entry, data in files:
            information = zipfile.ZipInfo(entry, date_time=(1980, 1, 1, 0, 0, 0))
            information.external_attr = 0o644 << 16
            information.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(information, data)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []
