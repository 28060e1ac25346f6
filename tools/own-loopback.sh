# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT

# Sourced by the scripts that need 127.0.0.1:19800. Sets isolate to a command prefix that runs
# a command in a network namespace of its own, with its loopback up, where the system allows one
# (Debian 12 does without root); else to nothing, and the command shares the machine's loopback.
isolate=()
if unshare --user --net --map-root-user ip link set lo up 2>/dev/null; then
  isolate=(unshare --user --net --map-root-user sh -c 'ip link set lo up && exec "$@"' isolate)
fi
