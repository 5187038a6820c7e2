"""The built sarvetku tool: $SARVETKU_TOOL, else the newest in the
repository's build tree. A test that needs it fails when there is none."""
import os
import subprocess
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[3]


def tool_path():
    named = os.environ.get("SARVETKU_TOOL")
    if named:
        return Path(named)
    found = [p for p in REPOSITORY.glob("build/*/tools/sarvetku/sarvetku") if p.is_file()]
    if not found:
        raise AssertionError("no sarvetku tool: build it (cmake --build build/test --target "
                             "sarvetku) or set SARVETKU_TOOL")
    return max(found, key=lambda p: p.stat().st_mtime)


def run_tool(*arguments):
    completed = subprocess.run([str(tool_path()), *map(str, arguments)], capture_output=True,
                               text=True)
    assert completed.returncode == 0, completed.stderr
    return completed
