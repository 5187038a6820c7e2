#!/usr/bin/env bash
# Installs the Python and R bindings against the library and runs their tests.
# Usage: test-bindings.sh [BUILD_DIR]
#   BUILD_DIR: a CMake build directory of this repository; the libraries
#   BUILD_DIR/src/libSarvetku.so and BUILD_DIR/models/libSarvetkuModels.so and
#   the tool BUILD_DIR/tools/sarvetku/sarvetku are built there when missing
#   (default: build/test).
# Any missing tool is installed from Debian; when that is impossible the
# script fails with the install line to run. No test is ever skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build/test}" && cd "${1:-$root/build/test}" && pwd)
python=/usr/bin/python3
packages=$(bash "$root/scripts/setup.sh" --list core bindings)

fail() {
  echo "test-bindings: $1" >&2
  echo "test-bindings: install what is missing with:" >&2
  echo "  apt-get update && apt-get install -y $packages" >&2
  exit 1
}

bash "$root/scripts/setup.sh" core bindings || fail "could not install the bindings' tools"
"$python" -c "import numpy, pandas, statsmodels, pytest, setuptools, wheel, tqdm, dask, \
distributed" 2>/dev/null || fail "$python cannot import numpy, pandas, statsmodels, pytest, \
setuptools, wheel, tqdm, dask and distributed"
command -v R >/dev/null && Rscript -e 'library(testthat)' >/dev/null 2>&1 \
  || fail "R with testthat is not available"

library="$build/src/libSarvetku.so"
models="$build/models/libSarvetkuModels.so"
tool="$build/tools/sarvetku/sarvetku"
if [ ! -f "$library" ] || [ ! -f "$models" ] || [ ! -x "$tool" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target Sarvetku SarvetkuModels sarvetku
fi

echo "== One version: the header's macros, the Python package and the R package"
header_version=$(sed -n 's/^#define SARVETKU_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$root/include/sarvetku.h" | paste -sd.)
python_version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$root/bindings/python/sarvetku/__init__.py")
r_version=$(sed -n 's/^Version: //p' "$root/bindings/r/DESCRIPTION")
echo "include/sarvetku.h $header_version, Python $python_version, R $r_version"
if [ "$python_version" != "$header_version" ] || [ "$r_version" != "$header_version" ]; then
  echo "test-bindings: the packages' versions differ from the header's" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Python binding: pip install, then pytest on the installed package"
# Built from a copy so that the source tree gets no build/ or egg-info.
cp -r "$root/bindings/python" "$work/python-source"
# Without a helper built in place in the source tree: the install compiles its own.
rm -rf "$work/python-source/build" "$work/python-source/sarvetku/"*.so
SARVETKU_LIBRARY="$library" SARVETKU_MODELS_LIBRARY="$models" "$python" -m pip install --quiet --no-build-isolation --no-index \
  --no-deps --no-warn-script-location --root-user-action=ignore \
  --target "$work/python" "$work/python-source"
for variable in LIBRARY_PATH MODELS_LIBRARY_PATH; do
  installed=$(cd "$work" && PYTHONPATH="$work/python" "$python" -P -c \
    "import sarvetku; print(sarvetku.$variable)")
  case "$installed" in
    "$work/python/sarvetku/"*) echo "sarvetku loads its bundled library $installed" ;;
    *) echo "test-bindings: the installed package loaded $installed, not its own copy" >&2; exit 1 ;;
  esac
done
status=0
# -P keeps the source tree off sys.path: the tests import the installed copy.
(cd "$root/bindings/python" && PYTHONPATH="$work/python" SARVETKU_TOOL="$tool" "$python" -P -m pytest \
  -p no:cacheprovider tests) || status=$?
if [ "$status" -eq 5 ]; then
  echo "test-bindings: pytest collected no tests" >&2
  exit 1
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi

echo "== R binding: R CMD INSTALL bindings/r, then testthat"
mkdir -p "$work/rlib"
R CMD INSTALL --preclean --clean --no-multiarch -l "$work/rlib" "$root/bindings/r" >"$work/r-install.log" 2>&1 \
  || { cat "$work/r-install.log" >&2; exit 1; }
(cd "$root/bindings/r/tests/testthat" && R_LIBS="$work/rlib" Rscript -e '
  testthat::test_dir(".", package = "sarvetku", load_package = "installed",
                     reporter = "check",
                     stop_on_failure = TRUE)')

echo "== The tool, Python and R: the same log-likelihood, bit for bit"
PYTHONPATH="$work/python" R_LIBS="$work/rlib" "$python" -P \
  "$root/bindings/tests/same_log_likelihood.py" "$tool"

echo "== The tool and R: the same fitted models and simulated draws, bit for bit"
R_LIBS="$work/rlib" "$python" -P "$root/bindings/tests/same_fitted_model.py" "$tool"

echo "== R binding: R CMD build, then R CMD check --as-cran on the tarball"
# The tarball is built from a copy that configure fills with the library's
# and the modelling layer's sources, so it installs anywhere. CRAN's index is
# not reachable: the dependency check reads an empty local repository
# instead. The PDF manual is set in Times without the Inconsolata font
# (R_RD4PDF), which Debian has only in its 500 MB texlive-fonts-extra.
cp -r "$root/bindings/r" "$work/sarvetku"
(cd "$work/sarvetku" && SARVETKU_SOURCE_DIR="$root" ./configure >/dev/null)
mkdir -p "$work/repository/src/contrib" && : >"$work/repository/src/contrib/PACKAGES"
echo "options(repos = c(LOCAL = 'file://$work/repository'))" >"$work/Rprofile"
(cd "$work" && R CMD build --no-manual "$work/sarvetku" >/dev/null)
(cd "$work" && R_PROFILE_USER="$work/Rprofile" R_RD4PDF="times,hyper" \
  R CMD check --as-cran sarvetku_*.tar.gz >"$work/r-check.log" 2>&1) \
  || { cat "$work/r-check.log" >&2; exit 1; }
# The one NOTE an offline machine forces: the check asks a time server
# whether the files' dates lie in the future.
offline_note='^\* checking for future file timestamps \.\.\. NOTE$'
if grep -E '\.\.\. (NOTE|WARNING|ERROR)$' "$work/r-check.log" | grep -Ev "$offline_note" \
    || ! grep -Eq '^Status: (OK|1 NOTE)$' "$work/r-check.log"; then
  cat "$work/r-check.log" >&2
  echo "test-bindings: R CMD check --as-cran reported more than the offline NOTE" >&2
  exit 1
fi
grep -E '^(\* checking tests|Status)' "$work/r-check.log"
