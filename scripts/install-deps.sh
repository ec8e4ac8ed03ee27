#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need. Idempotent.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev rapidjson-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  zlib1g-dev libzstd-dev libbz2-dev liblzma-dev libicu-dev libbrotli-dev libasio-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libsodium-dev
  libnatpmp-dev libminiupnpc-dev nftables iproute2 conntrack
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  python3 zip unzip curl chromium
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
