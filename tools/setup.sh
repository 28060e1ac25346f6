#!/usr/bin/env bash
# One place for the whole set-up: install what is missing, configure, build, then run.
#   tools/setup.sh run        build and start Kestrune
#   tools/setup.sh test       build and run every test
#   tools/setup.sh sanitize   the same tests, built with AddressSanitizer and UBSan
#   tools/setup.sh bench [--short]   every benchmark, in one table
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-test}

packages=(cmake g++ make pkg-config qt6-base-dev libqt6svg6 fonts-dejavu-extra fonts-freefont-ttf fonts-noto-cjk locales)
bench_packages=(libbenchmark-dev python3 python3-matplotlib xvfb xauth)

install_missing() {
  [ "$mode" = bench ] && packages+=("${bench_packages[@]}")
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

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}

run_tests() {
  ctest --test-dir "$1" --output-on-failure --parallel "$(nproc)"
}

install_missing
case "$mode" in
  run)
    configure_and_build "$root/build"
    exec "$root/build/src/kestrune" ;;
  build)
    configure_and_build "$root/build" ;;
  test)
    configure_and_build "$root/build" ${WERROR:+-DKESTRUNE_WERROR=ON}
    run_tests "$root/build" ;;
  sanitize)
    configure_and_build "$root/build-sanitize" -DKESTRUNE_SANITIZE=ON ${WERROR:+-DKESTRUNE_WERROR=ON}
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_tests "$root/build-sanitize" ;;
  bench)
    configure_and_build "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BENCH=ON ${WERROR:+-DKESTRUNE_WERROR=ON}
    if [ "${2:-}" = --short ]; then
      /usr/bin/python3 "$root/bench/run.py" --build "$root/build-bench" --short --json "$root/build-bench/results.json"
    else
      /usr/bin/python3 "$root/bench/run.py" --build "$root/build-bench" --json "$root/docs/bench-results.json" \
        --plot "$root/docs/flood.png"
    fi ;;
  *)
    echo "usage: $0 run|build|test|sanitize|bench [--short]" >&2; exit 2 ;;
esac
