#!/usr/bin/env bash
# Installs the packages, builds, writes the sample card into build/sample-card (once) and starts
# the viewer with that card as drive E.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ ! -d build/sample-card/blackbox ]; then
    rm -rf build/sample-card.tmp
    build/tools/cardgen/cardgen build/sample-card.tmp --realistic --minutes 3 --channels 4
    mv build/sample-card.tmp build/sample-card
fi
# The map's browser engine refuses to start its sandbox as root; a demo run as root goes without it.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
TREVIK_DRIVES="E=$PWD/build/sample-card,FAT32,removable" exec build/bin/trevik "$@"
