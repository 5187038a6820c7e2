#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine does not have yet. Run as root (or with sudo available).
set -euo pipefail

# Debian packages the project needs; each script names the groups it uses.
declare -A GROUP_PACKAGES=(
  [core]="cmake g++ make googletest libgtest-dev binutils libhwy-dev libmpfr-dev"
  [cli]="libcli11-dev nlohmann-json3-dev libfmt-dev libcsv-dev libtbb-dev"
  [example-data]="python3-numpy r-base-core"
  [reliability]="clang libclang-rt-14-dev valgrind g++-aarch64-linux-gnu qemu-user time python3 libhwy-dev:arm64"
  [bindings]="gcc python3-dev python3-numpy python3-pandas python3-statsmodels python3-pytest python3-setuptools python3-pip python3-wheel python3-tqdm python3-dask python3-distributed r-base-core r-cran-testthat r-cran-jsonlite r-cran-knitr r-cran-rmarkdown pandoc tidy qpdf devscripts texlive-latex-base texlive-latex-recommended texlive-fonts-recommended texinfo"
  [models]="libtbb-dev python3 python3-numpy python3-statsmodels python3-pomegranate"
  [perf]="libbenchmark-dev"
  [compare]="python3 python3-numpy python3-statsmodels"
  [windows]="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev"
)

# --list GROUP...: print the groups' packages and install nothing.
if [ "${1:-}" = "--list" ]; then
  shift
  for group in "$@"; do echo ${GROUP_PACKAGES[$group]}; done | tr '\n' ' ' | sed 's/ $/\n/'
  exit 0
fi

want=()
for group in "${@:-core}"; do
  for package in ${GROUP_PACKAGES[$group]}; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
      || want+=("$package")
  done
done
[ ${#want[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${want[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A package for another architecture (name:arch) needs that architecture
# known to dpkg before the package lists are read.
for package in "${want[@]}"; do
  case "$package" in
    *:*) arch=${package##*:}
         dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch" ;;
  esac
done
$SUDO apt-get update -qq
if ! $SUDO apt-get install -y -qq "${want[@]}" >/dev/null; then
  echo "setup: could not install the packages above; install them with:" >&2
  echo "  apt-get update && apt-get install -y ${want[*]}" >&2
  exit 1
fi
