"""Builds the package: bundles the CMake-built libraries and compiles the helper.

libSarvetku is taken from $SARVETKU_LIBRARY when set, else from the
repository's build tree (the newest <repo>/build/*/src/libSarvetku.so);
libSarvetkuModels from $SARVETKU_MODELS_LIBRARY, else from the build tree
of $SARVETKU_LIBRARY, else from the repository's (build/*/models/). Both are
copied beside the package's modules; building fails when either is missing.
The C helper sarvetku/_many.c (batches without the GIL, and the
log-likelihood sum of every front end) is a required extension module: a
build without a C compiler and Python's headers fails.
"""
import importlib.util
import shutil
from pathlib import Path

import numpy
from setuptools import Extension, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent


def _locate_module():
    # Run the package's own search by file path: importing the package
    # itself would load the library and need NumPy.
    found = importlib.util.spec_from_file_location("_sarvetku_locate",
                                                   HERE / "sarvetku" / "_locate.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def _built_library(locate, library):
    places = locate.search_places(package_dir=HERE / "no-bundled-library",
                                  repository=HERE.parents[1], library=library)
    looked = []
    for description, candidates in places:
        for path in candidates:
            if path.is_file():
                return path.resolve(), locate.library_file_name(library=library)
        looked.append(description)
    raise SystemExit("sarvetku: no built lib{} to bundle; looked at ".format(library.stem)
                     + "; ".join(looked) + ". Build it first: cmake -S . -B build && "
                     "cmake --build build, or set {} to its path.".format(library.variable))


class BuildPyWithLibrary(build_py):
    def run(self):
        super().run()
        locate = _locate_module()
        for library in (locate.CORE, locate.MODELS):
            source, name = _built_library(locate, library)
            target = Path(self.build_lib) / "sarvetku" / name
            shutil.copyfile(source, target)
            print("sarvetku: bundled {} as {}".format(source, target))


# Exact IEEE double arithmetic, as every part of Sarvetku is built.
HELPER = Extension("sarvetku._many", sources=["sarvetku/_many.c"],
                   include_dirs=[numpy.get_include()],
                   define_macros=[("NPY_NO_DEPRECATED_API", "NPY_1_7_API_VERSION")],
                   extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-Wall",
                                       "-Wextra"],
                   libraries=["m"], optional=False)

setup(cmdclass={"build_py": BuildPyWithLibrary}, ext_modules=[HELPER],
      package_data={"sarvetku": ["py.typed"]})
