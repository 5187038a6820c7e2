"""Bundles the CMake-built libSarvetku into the package when it is built.

The library is taken from $SARVETKU_LIBRARY when set, else from the
repository's build tree (the newest <repo>/build/*/src/libSarvetku.so), and
copied beside the package's modules; building fails when there is none.
The batch helper sarvetku/_many.c is compiled beside them with $CC (default
cc); without a C compiler the package runs batches without it, more slowly.
"""
import importlib.util
import os
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent


def _locate_module():
    # Run the package's own search by file path: importing the package
    # itself would load the library and need NumPy.
    found = importlib.util.spec_from_file_location("_sarvetku_locate",
                                                   HERE / "sarvetku" / "_locate.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def _built_library():
    locate = _locate_module()
    places = locate.search_places(package_dir=HERE / "no-bundled-library",
                                  repository=HERE.parents[1])
    looked = []
    for description, candidates in places:
        for path in candidates:
            if path.is_file():
                return path.resolve(), locate.library_file_name()
        looked.append(description)
    raise SystemExit("sarvetku: no built Sarvetku library to bundle; looked at "
                     + "; ".join(looked) + ". Build it first: cmake -S . -B build && "
                     "cmake --build build, or set SARVETKU_LIBRARY to its path.")


def _build_helper(target):
    # Exact IEEE double arithmetic, as every part of Sarvetku is built.
    command = [os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O2", "-ffp-contract=off",
               "-fno-fast-math", "-o", str(target), str(HERE / "sarvetku" / "_many.c")]
    try:
        subprocess.run(command, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        print("sarvetku: WARNING: could not build the batch helper ({}); "
              "forward_backward_many will call the library sequence by sequence".format(error))
        return
    print("sarvetku: built the batch helper {}".format(target))


class BuildPyWithLibrary(build_py):
    def run(self):
        super().run()
        source, name = _built_library()
        target = Path(self.build_lib) / "sarvetku" / name
        shutil.copyfile(source, target)
        print("sarvetku: bundled {} as {}".format(source, target))
        _build_helper(Path(self.build_lib) / "sarvetku" /
                      _locate_module().helper_file_name())


class BinaryDistribution(Distribution):
    """The wheel carries a shared library, so it is tagged for this platform."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPyWithLibrary}, distclass=BinaryDistribution)
