#!/usr/bin/env bash
# Installs everything the build, the tests, the demo and the benchmarks need. Idempotent, asks nothing.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

need_pkgs=(
  cmake make python3 git locales
  g++-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386 xvfb xauth
  googletest libgtest-dev
  curl tinyproxy dovecot-pop3d iproute2
  # https under Wine: Wine's TLS runs on the machine's GnuTLS; the tests make their certificates
  # with python3-cryptography.
  libgnutls30:i386 python3-cryptography
  # The board scripts are Perl; HTTP::Tiny speaks https through IO::Socket::SSL and Net::SSLeay.
  perl libio-socket-ssl-perl libnet-ssleay-perl
  fonts-ipafont-gothic
  clang libclang-rt-14-dev
)

missing=()
for p in "${need_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # Services installed from packages must not keep running or own ports: tests start their own.
  for svc in tinyproxy dovecot; do
    $SUDO service "$svc" stop >/dev/null 2>&1 || true
  done
fi

# Wine runs the plug-in as on Japanese Windows (code page 932), which takes a Japanese locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "bootstrap: generating the ja_JP.UTF-8 locale"
  $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
