#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
# Starts Kestrune under Xvfb (with a small window manager, for the title bar) and saves a
# screenshot of its window: tools/screenshot.sh [OUT.png] [SCALE]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/docs/screenshot.png}
scale=${2:-1}
# Any positive scale, fractional ones too (1.5, 1.25): the screen is sized in whole pixels.
if ! [[ "$scale" =~ ^[0-9]*\.?[0-9]+$ ]] || awk -v s="$scale" 'BEGIN { exit !(s <= 0) }'; then
  echo "usage: $0 [OUT.png] [SCALE], with SCALE a positive number such as 1, 1.5 or 2" >&2
  exit 2
fi
scaled() { awk -v n="$1" -v s="$scale" 'BEGIN { printf "%d", n * s + 0.5 }'; }

need=(xvfb xauth imagemagick openbox x11-utils)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ -x "$root/build/src/kestrune" ] || "$root/tools/setup.sh" build

display=:$((90 + RANDOM % 100))
app= wm=
Xvfb "$display" -screen 0 "$(scaled 560)x$(scaled 340)x24" -nolisten tcp &
xvfb=$!
trap 'kill $app $wm $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 & wm=$!
sleep 0.5
QT_SCALE_FACTOR=$scale "$root/build/src/kestrune" & app=$!
for _ in $(seq 50); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Kestrune \[/ {print $1}' | head -n 1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
# A peer says something, so that the log shows what received lines look like.
port=$(xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/.*Kestrune \[\([0-9]*\)\].*/\1/p')
if [ -n "$port" ]; then
  printf 'Hello from a peer\r\n' >"/dev/udp/127.0.0.1/$port"
  printf 'Two lines,\r\none datagram\r\n' >"/dev/udp/127.0.0.1/$port"
fi
sleep 1
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "saved $out"
