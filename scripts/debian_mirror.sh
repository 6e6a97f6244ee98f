#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt sources name (the first URI of a Debian source that
# is not the security one), for the scripts that make a fresh Debian root from it. Fails, saying
# so, when the sources name none.
set -euo pipefail
mirror=$(grep -hE '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
  /etc/apt/sources.list.d/*.list 2>/dev/null |
  grep -oE 'https?://[^ ]+/debian/?' | grep -v security | head -n 1 || true)
if [ -z "$mirror" ]; then
  echo "no Debian mirror is named in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2
  exit 1
fi
echo "${mirror%/}"
