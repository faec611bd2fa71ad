#!/usr/bin/env bash
# Installs the Debian packages named as arguments, or without arguments every
# package that building and testing need (scripts/debian-packages.txt). Runs
# as root on a fresh Debian 12 machine; does nothing that is already in
# place, and enables the i386 architecture only for a missing ":i386" package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  wanted=("$@")
else
  mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/debian-packages.txt")
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
  exit 1
fi
for pkg in "${missing[@]}"; do
  if [[ $pkg == *:i386 ]]; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    break
  fi
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
