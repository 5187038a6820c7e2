#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine does not have yet. Run as root (or with sudo available).
set -euo pipefail

# Debian packages the project needs; each script names the groups it uses.
declare -A GROUP_PACKAGES=(
  [core]="cmake g++ make googletest libgtest-dev binutils"
  [perf]="libhwy-dev libbenchmark-dev"
  [compare]="python3 python3-numpy python3-statsmodels"
)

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
$SUDO apt-get update -qq
if ! $SUDO apt-get install -y -qq "${want[@]}" >/dev/null; then
  echo "setup: could not install the packages above; install them with:" >&2
  echo "  apt-get update && apt-get install -y ${want[*]}" >&2
  exit 1
fi
