"""Where the shared libraries may be found, in the order they are looked for.

Two libraries are looked for alike: libSarvetku (the forward-backward
entries) and libSarvetkuModels (the modelling layer: families, fitting,
decoding, simulation), each named by its own environment variable.
Only the standard library is used here, so that setup.py can run this file
by itself when it bundles the libraries into a built package.
"""
import os
import sys
from pathlib import Path
from typing import NamedTuple


class Library(NamedTuple):
    stem: str       # CMake's target name: libSTEM.so, STEM.dll, libSTEM.dylib
    folder: str     # its folder in a CMake build tree
    variable: str   # the environment variable that names it on purpose


CORE = Library("Sarvetku", "src", "SARVETKU_LIBRARY")
MODELS = Library("SarvetkuModels", "models", "SARVETKU_MODELS_LIBRARY")
ENVIRONMENT_VARIABLE = CORE.variable


def library_file_name(platform=sys.platform, library=CORE):
    """The file name CMake gives the shared library on this platform."""
    if platform.startswith("win") or platform == "cygwin":
        return library.stem + ".dll"
    if platform == "darwin":
        return "lib" + library.stem + ".dylib"
    return "lib" + library.stem + ".so"


def build_tree_candidates(repository, name, folder=CORE.folder):
    """Libraries in CMake build directories under <repository>/build, newest first.

    Both `build/<folder>/<name>` and `build/<config>/<folder>/<name>` are
    searched; when several builds exist the most recently built library is
    taken. Only a source checkout (one holding include/sarvetku.h) has a
    build tree.
    """
    if not (Path(repository) / "include" / "sarvetku.h").is_file():
        return []
    build = Path(repository) / "build"
    found = list(build.glob(folder + "/" + name)) + list(build.glob("*/" + folder + "/" + name))
    found = [path for path in found if path.is_file()]
    return sorted(found, key=lambda path: path.stat().st_mtime, reverse=True)


def search_places(environ=None, package_dir=None, repository=None, library=CORE):
    """The places to look, as (description, list of candidate paths) pairs.

    When the library's environment variable is set it is the only place: a
    library named on purpose is never silently replaced by another one. The
    modelling layer, when not named itself, is also looked for in the build
    tree that holds a libSarvetku named by $SARVETKU_LIBRARY.
    """
    environ = os.environ if environ is None else environ
    here = Path(__file__).resolve().parent
    package_dir = Path(package_dir) if package_dir is not None else here
    repository = Path(repository) if repository is not None else here.parents[2]
    name = library_file_name(library=library)

    explicit = environ.get(library.variable)
    if explicit:
        return [("$" + library.variable, [Path(explicit)])]
    build = repository / "build"
    places = [
        ("beside the package", [package_dir / name]),
        ("the build tree ({} or {})".format(build / library.folder / name,
                                            build / "*" / library.folder / name),
         build_tree_candidates(repository, name, library.folder)),
    ]
    core = environ.get(CORE.variable)
    if library is not CORE and core:
        sibling = Path(core).resolve().parent.parent / library.folder / name
        places.insert(0, ("the build tree of ${}".format(CORE.variable), [sibling]))
    return places
