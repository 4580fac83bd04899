#!/usr/bin/env bash
# Installs the Debian packages given as arguments that are not installed yet.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); elif command -v sudo >/dev/null; then SUDO=(sudo); else
  echo "error: missing packages (${missing[*]}) and neither root nor sudo" >&2; exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/treeseal-apt.log 2>&1; then
  "${SUDO[@]}" apt-get update -q >>/tmp/treeseal-apt.log 2>&1 || true
  if ! "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >>/tmp/treeseal-apt.log 2>&1; then
    echo "error: cannot install ${missing[*]}; see /tmp/treeseal-apt.log" >&2
    tail -n 20 /tmp/treeseal-apt.log >&2
    exit 1
  fi
fi
