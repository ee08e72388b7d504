#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (list in .ci/packages.txt),
# and generates the German locale: a test runs the map calls under a comma decimal separator.
# Running it again changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# udev, polkitd and udisks2 are started by the tests that need them; a machine without systemd
# (CI) must not have their packages try to start them at install time, which can fail there.
policy=/usr/sbin/policy-rc.d
if [ ! -d /run/systemd/system ] && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Services are not started while the packages install.\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
fi
# shellcheck disable=SC2046
$sudo apt-get install -y -q $(grep -v '^[[:space:]]*#' .ci/packages.txt)

comma_locale="de_DE.UTF-8"
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    # Listed in /etc/locale.gen, so that a later locale-gen (a locales upgrade) keeps it.
    if grep -q "^[#[:space:]]*$comma_locale UTF-8" /etc/locale.gen 2>/dev/null; then
        $sudo sed -i "s/^[#[:space:]]*$comma_locale UTF-8.*/$comma_locale UTF-8/" /etc/locale.gen
    else
        echo "$comma_locale UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    fi
    $sudo locale-gen
fi
