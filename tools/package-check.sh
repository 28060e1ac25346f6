#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
# Builds the Debian package from build/ and proves it on this machine: the desktop metadata
# validates, the carried font is what its script makes, lintian finds nothing to report, the
# package installs with its dependencies, the installed program starts and ends with its
# notices, and the package removes cleanly. Changes the system: run as root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}

desktop-file-validate "$root/packaging/kestrune.desktop"
appstreamcli validate --no-net "$root/packaging/io.github.kestrune.Kestrune.metainfo.xml"

font=$(mktemp --suffix=.otf)
"$root/tools/make-glyph-font.sh" "$font" >/dev/null
if ! cmp -s "$font" "$root/assets/KestruneGlyphs.otf"; then
  rm -f "$font"
  echo "assets/KestruneGlyphs.otf is not what tools/make-glyph-font.sh makes" >&2
  exit 1
fi
rm -f "$font"

rm -f "$build"/kestrune_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kestrune_*.deb)
echo "built $deb"
# Hardening and stripping show as lintian's informational tags: those fail here too.
if ! report=$(lintian --info --display-info --pedantic --fail-on error,warning,info "$deb" 2>&1); then
  printf '%s\n' "$report" >&2
  echo "lintian reports faults in the package" >&2
  exit 1
fi
printf '%s\n' "$report" | grep -v '^running with root privileges' || true
echo "lintian: no error, warning or hardening note"

sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ! "${sudo[@]}" dpkg -i "$deb"; then
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -f install -y -qq
fi
dpkg -s kestrune | grep -q '^Status: install ok installed'
trap '"${sudo[@]}" dpkg -r kestrune >/dev/null 2>&1 || true' EXIT

# The installed program: start notice, a datagram to it, SIGTERM, one stop notice. In a
# network namespace of its own where one can be made, so that another program listening on
# 127.0.0.1:19800 neither takes the notices nor gets them.
# shellcheck source=tools/own-loopback.sh
source "$root/tools/own-loopback.sh"
QT_QPA_PLATFORM=offscreen "${isolate[@]}" python3 - /usr/bin/kestrune <<'PY'
import re, signal, socket, subprocess, sys
collector = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
collector.bind(("127.0.0.1", 19800))
collector.settimeout(10)
program = subprocess.Popen([sys.argv[1]], stderr=subprocess.DEVNULL)
try:
    start, (_, port) = collector.recvfrom(64)
    assert start == b"<!>\r\n", start
    collector.sendto(b"hello from the package check\r\n", ("127.0.0.1", port))
    program.send_signal(signal.SIGTERM)
    assert program.wait(timeout=10) == 0
    stop, (_, stop_port) = collector.recvfrom(256)
    assert stop_port == port and re.fullmatch(rb"\[kestrune:%d\] STOP @ \d{4}-\d\d-\d\d \d\d.\d\d.\d\d" % port, stop), stop
finally:
    if program.poll() is None:
        program.kill()
        program.wait()
print("installed kestrune: start notice, stop notice", stop.decode())
PY

"${sudo[@]}" dpkg -r kestrune
trap - EXIT
if dpkg -s kestrune 2>/dev/null | grep -q '^Status: install ok installed' || [ -e /usr/bin/kestrune ]; then
  echo "kestrune is still installed" >&2
  exit 1
fi
echo "package installed, ran and removed cleanly"
