"""Where the library is looked for, and what is said when it is not found."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import sarvetku
from sarvetku._library import load_library
from sarvetku._locate import library_file_name, search_places

PACKAGE_PARENT = str(Path(sarvetku.__file__).resolve().parents[1])


def import_in_subprocess(environment):
    environ = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, **environment)
    return subprocess.run(
        [sys.executable, "-P", "-c", "import sarvetku; print(sarvetku.LIBRARY_PATH)"],
        env=environ, capture_output=True, text=True)


def test_the_environment_variable_is_taken_first(tmp_path):
    chosen = tmp_path / library_file_name()
    chosen.write_bytes(Path(sarvetku.LIBRARY_PATH).read_bytes())
    completed = import_in_subprocess({"SARVETKU_LIBRARY": str(chosen)})
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.strip() == str(chosen)


def test_a_named_library_that_is_missing_is_not_replaced(tmp_path):
    missing = tmp_path / "nowhere" / library_file_name()
    completed = import_in_subprocess({"SARVETKU_LIBRARY": str(missing)})
    assert completed.returncode != 0
    assert "ImportError" in completed.stderr and str(missing) in completed.stderr


def fake_checkout(tmp_path, config):
    package, repository = tmp_path / "package", tmp_path / "repository"
    (repository / "build" / config / "src").mkdir(parents=True)
    (repository / "include").mkdir()
    (repository / "include" / "sarvetku.h").write_text("")
    package.mkdir()
    return package, repository


def test_beside_the_package_comes_before_the_build_tree(tmp_path):
    package, repository = fake_checkout(tmp_path, "release")
    name = library_file_name()
    (repository / "build" / "release" / "src" / name).write_bytes(b"")
    places = search_places(environ={}, package_dir=package, repository=repository)
    assert [candidates for _, candidates in places] == [
        [package / name], [repository / "build" / "release" / "src" / name]]
    # An installed package has no build tree beside it.
    (repository / "include" / "sarvetku.h").unlink()
    places = search_places(environ={}, package_dir=package, repository=repository)
    assert [candidates for _, candidates in places] == [[package / name], []]


def test_the_error_names_every_place_looked_at(tmp_path):
    package, repository = fake_checkout(tmp_path, "debug")
    broken = repository / "build" / "debug" / "src" / library_file_name()
    broken.write_text("not a shared library")
    with pytest.raises(ImportError) as raised:
        load_library(search_places(environ={}, package_dir=package, repository=repository))
    message = str(raised.value)
    assert str(package / library_file_name()) + " does not exist" in message
    assert str(repository / "build" / "*" / "src" / library_file_name()) in message
    assert str(broken) + " could not be loaded" in message
    assert "SARVETKU_LIBRARY" in message
