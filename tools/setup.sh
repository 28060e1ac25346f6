#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Kestrune developers
# SPDX-License-Identifier: MIT
# One place for the whole set-up: install what is missing, configure, build, then run.
#   tools/setup.sh run        build and start Kestrune
#   tools/setup.sh test       build and run every test
#   tools/setup.sh sanitize   the same tests, built with AddressSanitizer and UBSan
#   tools/setup.sh bench [--short]   every benchmark, in one table
#   tools/setup.sh fuzz       each fuzz target for FUZZ_SECONDS (60) from the seed corpus
#   tools/setup.sh memcheck   every test under Valgrind's memcheck
#   tools/setup.sh package    the Debian package, built, installed, run and removed
#   tools/setup.sh lint       licence headers (reuse lint) and C++ formatting (clang-format)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-test}

packages=(cmake g++ make pkg-config qt6-base-dev libzstd-dev libsodium-dev rapidjson-dev libqt6svg6 librsvg2-bin fonts-dejavu-extra fonts-freefont-ttf fonts-noto-cjk locales-all xvfb libxtst-dev)
bench_packages=(libbenchmark-dev python3 python3-matplotlib iproute2)
fuzz_packages=(clang libclang-rt-14-dev)
memcheck_packages=(valgrind)
package_packages=(dpkg-dev desktop-file-utils appstream python3 lintian python3-fonttools iproute2)
lint_packages=(reuse clang-format git)

install_missing() {
  case "$mode" in
    bench) packages+=("${bench_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    memcheck) packages+=("${memcheck_packages[@]}") ;;
    package) packages+=("${package_packages[@]}") ;;
    lint) packages+=("${lint_packages[@]}") ;;
  esac
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake options...]; WERROR=1 in the environment makes warnings errors.
configure_and_build() {
  local dir=$1; shift
  local werror=OFF
  [ -z "${WERROR:-}" ] || werror=ON
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --parallel "$(nproc)"
}

# The window needs a graphical session; say so before installing or building anything.
if [ "$mode" = run ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "tools/setup.sh run: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it from a desktop session's terminal, or over ssh -X; tools/setup.sh build only builds." >&2
  exit 1
fi

install_missing
case "$mode" in
  run)
    configure_and_build "$root/build"
    exec "$root/build/src/kestrune" ;;
  build)
    configure_and_build "$root/build" ;;
  test)
    configure_and_build "$root/build"
    run_tests "$root/build" ;;
  sanitize)
    configure_and_build "$root/build-sanitize" -DKESTRUNE_SANITIZE=ON
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_tests "$root/build-sanitize" ;;
  bench)
    configure_and_build "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BENCH=ON
    # The benchmarks use 127.0.0.1:19800 as the collector: on a loopback of their own where the
    # system allows it, so that another program on that port neither disturbs nor receives them.
    # shellcheck source=tools/own-loopback.sh
    source "$root/tools/own-loopback.sh"
    if [ "${2:-}" = --short ]; then
      "${isolate[@]}" /usr/bin/python3 "$root/bench/run.py" --build "$root/build-bench" --short \
        --json "$root/build-bench/results.json"
    else
      "${isolate[@]}" /usr/bin/python3 "$root/bench/run.py" --build "$root/build-bench" \
        --json "$root/docs/bench-results.json" --plot "$root/docs/flood.png"
    fi ;;
  fuzz)
    CC=clang CXX=clang++ configure_and_build "$root/build-fuzz" -DKESTRUNE_FUZZ=ON -DBUILD_TESTING=OFF
    for target in lines port_text; do
      corpus="$root/build-fuzz/corpus-$target"
      mkdir -p "$corpus"
      echo "fuzz_$target for ${FUZZ_SECONDS:-60} s"
      # The seed corpus stays as it is; what the fuzzer finds grows in the build's own corpus.
      "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$root/build-fuzz/" "$corpus" "$root/fuzz/corpus/$target" 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done|==[0-9]+==|SUMMARY|model differs|parser and model)'
    done ;;
  memcheck)
    configure_and_build "$root/build"
    # PCRE2's compiled patterns read whole vectors past the end of a string, inside its memory,
    # which Valgrind cannot tell from a fault: regular expressions are interpreted here.
    QT_ENABLE_REGEXP_JIT=0 QT_QPA_PLATFORM=offscreen ctest --test-dir "$root/build" -T memcheck --output-on-failure ;;
  package)
    configure_and_build "$root/build-package" -DKESTRUNE_HARDEN=ON -DBUILD_TESTING=OFF
    "$root/tools/package-check.sh" "$root/build-package" ;;
  lint)
    # A new file gets its licence lines from tools/spdx-headers.sh, its layout from clang-format -i.
    (cd "$root" && reuse lint)
    git -C "$root" ls-files -z '*.cpp' '*.h' | (cd "$root" && xargs -0 clang-format --dry-run -Werror)
    echo "lint: licence headers and formatting as they should be" ;;
  *)
    echo "usage: $0 run|build|test|sanitize|bench [--short]|fuzz|memcheck|package|lint" >&2; exit 2 ;;
esac
