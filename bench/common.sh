# Shared by bench/compare and bench/scale (sourced, not run).

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$BENCH_DIR/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO_DIR/build-bench}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Checks that every named command exists; says what to install if not.
require_tools() {
  local missing=()
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  if ((${#missing[@]})); then
    echo "$(basename "$0"): missing: ${missing[*]}" >&2
    echo "Install them with: apt-get install hyperfine sd rpl ripgrep" >&2
    echo "(and python3, perl, sed, grep, findutils, cmake, g++ if those are missing)" >&2
    exit 1
  fi
}

# Builds quob and floor in Release in $BUILD_DIR unless told not to, and sets
# QUOB and FLOOR to the binaries.
build_binaries() {
  local no_build=$1
  if [[ $no_build != 1 ]]; then
    if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
      cmake -S "$REPO_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null ||
        die "cmake configure failed"
    fi
    cmake --build "$BUILD_DIR" -j2 --target quob floor >/dev/null ||
      die "build failed (cmake --build $BUILD_DIR --target quob floor)"
  fi
  QUOB=${QUOB:-$BUILD_DIR/quob}
  FLOOR=${FLOOR:-$BUILD_DIR/floor}
  [[ -x $QUOB ]] || die "no quob binary at $QUOB"
  [[ -x $FLOOR ]] || die "no floor binary at $FLOOR"
  if grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
    :
  else
    echo "warning: $BUILD_DIR is not a Release build; timings will be pessimistic" >&2
  fi
}

# Generates a corpus once: make_corpus DIR ARGS... reuses DIR when it was
# made with the same arguments (DIR.args), else rebuilds it.
make_corpus() {
  local dir=$1
  shift
  local args="$*"
  if [[ -f $dir.json && -f $dir.args && $(cat "$dir.args") == "$args" ]]; then
    echo "corpus: reusing $dir"
    return
  fi
  rm -rf "$dir" "$dir.json" "$dir.args"
  mkdir -p "$(dirname "$dir")"
  "$BENCH_DIR/make-corpus" "$dir" "$@" --manifest "$dir.json" || die "make-corpus failed"
  echo "$args" >"$dir.args"
}

# Peak resident size of one run: peak_rss OUTVAR CMD ARG... sets OUTVAR to
# "EXIT KB SECONDS". Uses /usr/bin/time -v when present, else the kernel's
# high-water mark (VmHWM) through bench_util.py. Standard output is dropped.
peak_rss() {
  local -n peak_rss_out=$1
  shift
  if [[ -x /usr/bin/time ]]; then
    local log code start end
    log=$(mktemp)
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$log" "$@" >/dev/null && code=0 || code=$?
    end=$(date +%s.%N)
    local kb
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    rm -f "$log"
    peak_rss_out="$code ${kb:-0} $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
  else
    peak_rss_out=$(python3 "$BENCH_DIR/bench_util.py" peak-rss "$@")
  fi
}

# Bytes as MB with one decimal.
kb_to_mb() {
  awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'
}
