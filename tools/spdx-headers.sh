#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
# Puts the project's copyright and licence lines at the top of every source file that can carry
# a comment, in that file's comment style; files that already have them are left as they are,
# so a second run changes nothing. Files that cannot carry a comment (images, fonts, the fuzz
# corpus, JSON) are covered by .reuse/dep5 instead.
#   tools/spdx-headers.sh [FILE...]    (no FILE: every file that git tracks)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# REUSE-IgnoreStart
copyright="SPDX-FileCopyrightText: 2026 Kestrune developers"
licence="SPDX-License-Identifier: MIT"
marker="SPDX-License-Identifier:"
# REUSE-IgnoreEnd

# comment_style FILE: prints the style for FILE, or nothing when it takes no header.
comment_style() {
  case "$1" in
    *.cpp | *.h) echo slashes ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.sh | *.py | .ci/run | *.desktop | *.supp | .gitignore | .clang-format) echo hash ;;
    *.xml | *.svg) echo xml ;;
    *.[1-8]) echo roff ;;
  esac
}

# add_header FILE STYLE
add_header() {
  local file=$1 style=$2 header keep=0
  case "$style" in
    slashes) header="// $copyright"$'\n'"// $licence"$'\n' ;;
    hash) header="# $copyright"$'\n'"# $licence"$'\n' ;;
    xml) header="<!-- $copyright -->"$'\n'"<!-- $licence -->"$'\n' ;;
    roff) header=".\\\" $copyright"$'\n'".\\\" $licence"$'\n' ;;
  esac
  # Lines that must stay first: a shebang, Python's encoding line after it, the XML
  # declaration, a man page's preprocessor line.
  local first second
  first=$(sed -n 1p "$file")
  second=$(sed -n 2p "$file")
  case "$first" in
    '#!'*)
      keep=1
      [[ "$file" == *.py && "$second" =~ ^#.*coding[:=] ]] && keep=2 ;;
    '<?xml'* | "'\\\""*) keep=1 ;;
  esac
  # A blank line parts the header from what follows where nothing is kept above it, in the
  # styles where a blank line means nothing: in a man page it would be output.
  local gap=
  [[ "$style" == slashes || "$style" == hash ]] && gap=$'\n'
  local out
  out=$(mktemp "$file.XXXXXX")
  {
    head -n "$keep" "$file"
    printf '%s' "$header"
    if ((keep == 0)); then printf '%s' "$gap"; fi
    tail -n +"$((keep + 1))" "$file"
  } >"$out"
  chmod --reference="$file" "$out"
  mv "$out" "$file"
  echo "header added: $file"
}

if (($#)); then files=("$@"); else mapfile -t files < <(git ls-files); fi
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  style=$(comment_style "$file")
  [ -n "$style" ] || continue
  head -n 10 "$file" | grep -qF "$marker" && continue
  add_header "$file" "$style"
done
