#!/usr/bin/python3
"""Runs the CTest tests of a build that a CTest selection picks (for example
-L host, or -R '^Host') under valgrind memcheck, each test program once with
all its selected GoogleTest cases, and fails when valgrind reports any error
or any definite, indirect or possible leak.

Usage: valgrind-tests.py BUILD_DIR CTEST_SELECTION...
"""
import collections
import json
import subprocess
import sys

VALGRIND = ['valgrind', '--quiet', '--error-exitcode=97', '--leak-check=full',
            '--errors-for-leak-kinds=definite,indirect,possible',
            '--show-leak-kinds=definite,indirect,possible', '--track-origins=yes']


def is_program(path):
    try:
        with open(path, 'rb') as f:
            return f.read(4) == b'\x7fELF'
    except OSError:
        return False


def selected_tests(build, selection):
    listing = subprocess.run(['ctest', '--test-dir', build, '--show-only=json-v1'] + selection,
                             check=True, capture_output=True, text=True).stdout
    return json.loads(listing)['tests']


def runs(tests):
    """(working directory, command) pairs: one per program for GoogleTest cases."""
    filters = collections.OrderedDict()
    plain = []
    for test in tests:
        command = test.get('command') or []
        props = {p['name']: p['value'] for p in test.get('properties', [])}
        directory = props.get('WORKING_DIRECTORY')
        if not command or not is_program(command[0]):
            print('valgrind: skipping %s (not a compiled program)' % test['name'])
            continue
        gtest = [a for a in command[1:] if a.startswith('--gtest_filter=')]
        if gtest:
            key = (directory, command[0])
            filters.setdefault(key, []).append(gtest[0][len('--gtest_filter='):])
        else:
            plain.append((directory, command))
    for (directory, program), names in filters.items():
        yield directory, [program, '--gtest_filter=' + ':'.join(names)]
    yield from plain


def main():
    if len(sys.argv) < 3 or sys.argv[1].startswith('-'):
        print(__doc__.strip(), file=sys.stderr)
        return 0 if len(sys.argv) == 2 and sys.argv[1] == '--help' else 2
    build, selection = sys.argv[1], sys.argv[2:]
    tests = selected_tests(build, selection)
    failed = 0
    programs = 0
    for directory, command in runs(tests):
        programs += 1
        result = subprocess.run(VALGRIND + command, cwd=directory, capture_output=True, text=True)
        if result.returncode != 0:
            failed += 1
            print('valgrind: FAILED %s (exit %d)' % (' '.join(command), result.returncode))
            print(result.stdout[-4000:])
            print(result.stderr[-8000:])
    print('valgrind: %d tests (%s) in %d programs, %d programs with findings'
          % (len(tests), ' '.join(selection), programs, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
