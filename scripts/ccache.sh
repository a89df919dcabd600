# Sourced by the set-up commands (after top= is set): compile through ccache, whose cache
# lives outside the clone (ccache's own cache_dir, CCACHE_DIR to move it), so that it
# survives a fresh clone and a deleted build tree.

# vesk_ccache_start <build dir>: counts this build's hits and misses in its own log.
vesk_ccache_start() {
  if ! command -v ccache >/dev/null; then
    echo "ccache: not installed, compiling without a cache"
    return 0
  fi
  # Paths inside the clone are hashed relative to its top, so that a clone in another
  # place finds what an earlier one stored.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
  # Every build here writes line tables, and with them ccache would also hash the build
  # directory, so a clone in another place missed every compile. The objects name their
  # sources relative to the build directory all the same.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  mkdir -p "$1"
  export CCACHE_STATSLOG="$1/ccache-stats.log"
  rm -f "$CCACHE_STATSLOG"
}

# vesk_ccache_report: this build's counters and where the cache is.
vesk_ccache_report() {
  command -v ccache >/dev/null || return 0
  echo "ccache: cache in $(ccache -k cache_dir); this build:"
  if [ -s "${CCACHE_STATSLOG:-}" ]; then
    ccache --show-log-stats | grep -v '^Local storage:' | sed 's/^/  /'
  else
    echo "  nothing compiled"
  fi
}
