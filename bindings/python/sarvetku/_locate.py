"""Where the shared library may be found, in the order it is looked for.

Only the standard library is used here, so that setup.py can run this file
by itself when it bundles the library into a built package.
"""
import os
import sys
from pathlib import Path

ENVIRONMENT_VARIABLE = "SARVETKU_LIBRARY"


def library_file_name(platform=sys.platform):
    """The file name CMake gives the shared library on this platform."""
    if platform.startswith("win") or platform == "cygwin":
        return "Sarvetku.dll"
    if platform == "darwin":
        return "libSarvetku.dylib"
    return "libSarvetku.so"


def build_tree_candidates(repository, name):
    """Libraries in CMake build directories under <repository>/build, newest first.

    Both `build/src/<name>` and `build/<config>/src/<name>` are searched; when
    several builds exist the most recently built library is taken. Only a
    source checkout (one holding include/sarvetku.h) has a build tree.
    """
    if not (Path(repository) / "include" / "sarvetku.h").is_file():
        return []
    build = Path(repository) / "build"
    found = list(build.glob("src/" + name)) + list(build.glob("*/src/" + name))
    found = [path for path in found if path.is_file()]
    return sorted(found, key=lambda path: path.stat().st_mtime, reverse=True)


def search_places(environ=None, package_dir=None, repository=None):
    """The places to look, as (description, list of candidate paths) pairs.

    When the environment variable is set it is the only place: a library
    named on purpose is never silently replaced by another one.
    """
    environ = os.environ if environ is None else environ
    here = Path(__file__).resolve().parent
    package_dir = Path(package_dir) if package_dir is not None else here
    repository = Path(repository) if repository is not None else here.parents[2]
    name = library_file_name()

    explicit = environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return [("$" + ENVIRONMENT_VARIABLE, [Path(explicit)])]
    build = repository / "build"
    return [
        ("beside the package", [package_dir / name]),
        ("the build tree ({} or {})".format(build / "src" / name, build / "*" / "src" / name),
         build_tree_candidates(repository, name)),
    ]
