#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (list in .ci/packages.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2046
$sudo apt-get install -y -q $(grep -v '^[[:space:]]*#' .ci/packages.txt)
