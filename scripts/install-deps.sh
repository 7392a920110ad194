#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs (and, with --test, those
# the tests need). Only missing packages are installed; run as root.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libboost1.81-dev libsqlite3-dev libargon2-dev libssl-dev
          nlohmann-json3-dev libfmt-dev libqrencode-dev libvips-dev
          libwebp-dev)
if [[ "${1:-}" == "--test" ]]; then
    # nginx, openssl and fail2ban check the handbook's proxy block and filter;
    # rsvg-convert and zbarimg turn a drawn QR code back into its text;
    # systemd (its systemd-analyze) and strace check the service unit.
    packages+=(libgtest-dev googletest sqlite3 chromium curl ccache nginx openssl fail2ban librsvg2-bin zbar-tools
               systemd strace)
fi
if [[ "${1:-}" == "--bench" ]]; then
    packages+=(wrk nginx libbenchmark-dev curl)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # No service of a package starts on installing it (nginx would listen on
    # port 80, fail2ban would watch the logs): the tests run their own copies.
    if [[ ! -e /usr/sbin/policy-rc.d ]]; then
        printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
        chmod 0755 /usr/sbin/policy-rc.d
        trap 'rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
if [[ "${1:-}" == "--test" ]] && ! command -v npm >/dev/null; then
    apt-get install -y -qq nodejs npm
fi
