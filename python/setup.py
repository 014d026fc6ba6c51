"""setup.py - builds the extension kel._core of the kel Python package.

The extension is compiled from the project's own sources, found beside this
folder: every library source in ../src and ../src/engine, and the exact
fill counter ../tools/symbolic.cpp (which counts with ../include/kel.hpp,
as the module's analysis does). The module therefore needs no installed
libkel. The library sources get the flags that matter for their results:
-ffp-contract=off (statistics bit-identical to the C library), C++20,
hidden visibility, no exceptions and no RTTI, and -pthread for the threads
of the parallel ordering; the C names stay hidden in the module. Metadata is in pyproject.toml; install with

    bash python/install.sh

(a venv, with an interpreter that has NumPy, SciPy and pybind11), or build
a wheel with

    python3 -m pip wheel --no-build-isolation --no-deps ./python
"""

import glob
import os
import platform
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

try:
    from setuptools.modified import newer_group
except ImportError:  # setuptools before 69
    from distutils.dep_util import newer_group

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INCLUDE = os.path.join(ROOT, "include")
SRC = os.path.join(ROOT, "src")
TOOLS = os.path.join(ROOT, "tools")

if not os.path.isfile(os.path.join(INCLUDE, "kel.h")):
    raise SystemExit(
        "kel's sources (../include, ../src, ../tools) are not beside this "
        "folder: build the package from a clone of the whole project")


def library_version():
    """MAJOR.MINOR.RELEASE from the version macros of include/kel.h."""
    with open(os.path.join(INCLUDE, "kel.h"), encoding="utf-8") as header:
        text = header.read()
    part = {}
    for name in ("MAJOR", "MINOR", "RELEASE"):
        found = re.search(r"#define\s+KEL_VERSION_%s\s+(\d+)" % name, text)
        if not found:
            raise SystemExit("include/kel.h defines no KEL_VERSION_%s" % name)
        part[name] = found.group(1)
    return "%(MAJOR)s.%(MINOR)s.%(RELEASE)s" % part


# Sources compile in parallel, KEL_BUILD_JOBS at a time (default 4).
ParallelCompile("KEL_BUILD_JOBS", default=4).install()

# Every library source, so that a new one needs no change here.
LIBRARY_SOURCES = sorted(glob.glob(os.path.join(SRC, "*.cpp"))) + sorted(
    glob.glob(os.path.join(SRC, "engine", "*.cpp")))

# Statistics must be bit-identical on every build: no fused multiply-add
# contraction and no x87 extended precision.
FP_FLAGS = ["-ffp-contract=off"]
if re.match(r"^(i.86|x86)$", platform.machine()):
    FP_FLAGS += ["-msse2", "-mfpmath=sse"]
# The parallel ordering's threads are the C runtime's pthreads.
THREAD_FLAGS = ["-pthread"]
LIBRARY_FLAGS = ["-std=c++20", "-fno-exceptions", "-fno-rtti",
                 "-fvisibility=hidden", "-fvisibility-inlines-hidden"
                 ] + FP_FLAGS + THREAD_FLAGS
TOOL_FLAGS = ["-std=c++20", "-fvisibility=hidden"] + FP_FLAGS
SYMBOLIC = os.path.join(TOOLS, "symbolic.cpp")
# A change to any of these rebuilds the extension (an in-tree build keeps
# the previous one in build/).
DEPENDS = LIBRARY_SOURCES + [SYMBOLIC] + sorted(
    glob.glob(os.path.join(SRC, "**", "*.hpp"), recursive=True) +
    glob.glob(os.path.join(INCLUDE, "*.h")) +
    glob.glob(os.path.join(INCLUDE, "*.hpp")) +
    glob.glob(os.path.join(TOOLS, "*.hpp")))


class build_ext_with_library(build_ext):
    """Compiles the library and the fill counter with their own flags (the
    library core without exceptions or RTTI, unlike the binding) and links
    their objects into the extension."""

    def build_extension(self, ext):
        up_to_date = not (self.force or newer_group(
            ext.sources + ext.depends, self.get_ext_fullpath(ext.name), "newer"))
        if up_to_date:
            return super().build_extension(ext)  # skips it

        def compile_group(sources, include_dirs, flags):
            return self.compiler.compile(
                sources, output_dir=self.build_temp, include_dirs=include_dirs,
                extra_postargs=flags, debug=self.debug, depends=ext.depends)

        objects = compile_group(LIBRARY_SOURCES, [INCLUDE, SRC], LIBRARY_FLAGS)
        objects += compile_group([SYMBOLIC], [TOOLS, INCLUDE], TOOL_FLAGS)
        ext.extra_objects = objects
        super().build_extension(ext)


setup(
    version=library_version(),
    packages=["kel"],
    package_data={"kel": ["py.typed", "_core.pyi"]},
    ext_modules=[
        Pybind11Extension(
            "kel._core",
            [os.path.join("src", "_core.cpp")],
            include_dirs=[INCLUDE, TOOLS],
            depends=DEPENDS,
            cxx_std=20,
            extra_compile_args=FP_FLAGS,
            extra_link_args=THREAD_FLAGS,
        )
    ],
    cmdclass={"build_ext": build_ext_with_library},
)
