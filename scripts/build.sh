# Sourced by the commands that build what they run (after top= is set and the working
# directory is the clone's top): the optimised build with line tables in a build tree of
# its own, through ccache.

# vesk_require_built <prefix> <program>...: every program is there to run, or a line for
# the first that is not and status 1.
vesk_require_built() {
  local prefix=$1 f
  shift
  for f in "$@"; do
    if [ ! -x "$f" ]; then
      echo "$prefix: $f is not built" >&2
      return 1
    fi
  done
}

# vesk_configure_build <build dir>: configures the tree (build type RelWithDebInfo) and
# counts its compiles through ccache; the caller builds the targets it runs and then calls
# vesk_ccache_report.
vesk_configure_build() {
  local build=$1
  # shellcheck source=scripts/ccache.sh
  source scripts/ccache.sh
  vesk_ccache_start "$build"
  # Line tables only (-g1): backtraces and profiles still name functions, files and lines,
  # while full debug info made the compiler spend two fifths of its time on the toolkit's
  # headers alone.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
}
