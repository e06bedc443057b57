# Sourced by every stage: the stages work in one copy of the repository, so that
# a developer's own build/ is never touched and each configuration is built once
# per CI run, then reused by later stages (the documentation's blocks among them).
#
#   BITRELL_CI_WORK   the stages' folder (default /tmp/bitrell-ci); the copy is
#                     its bitrell/, refreshed from the clone at each stage's start,
#                     its build/ kept.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${BITRELL_CI_WORK:-/tmp/bitrell-ci}
copy=$work/bitrell
# Builds and tests take every CPU of the machine: ctest runs the test presets'
# tests side by side (each suite works in folders of its own).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# The ASC MHL reference implementation, beside the clone, which the manifest's
# tests run against; the stages' copy of the repository has no ../shared.
export BITRELL_ASCMHL_PEER=${BITRELL_ASCMHL_PEER:-$(cd "$clone/.." && pwd)/shared/peers/ascmhl}
# The release files take their time stamps from here: the clone's last commit,
# the same in the copy (which has no git history) as in a clone.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$clone" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# The clone's files (tracked, and untracked but not ignored) into the copy,
# whose build/ stays; then work there.
enter_copy() {
  mkdir -p "$copy"
  find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  # Tracked files deleted in the clone are listed too: only those that exist go.
  (cd "$clone" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ ! -f "$file" ] || printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$copy"
  cd "$copy"
}

project_version() {
  sed -n 's/^project(Bitrell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

stage() { echo "== $*"; }

# Runs an end-to-end suite (the command line given) as `count` shards side by
# side (its --shard I/N), then prints each shard's output in turn: fails if
# any shard failed.
shards() {
  local count=$1 logs status=0 pids=() shard
  shift
  logs=$(mktemp -d)
  for ((shard = 0; shard < count; shard++)); do
    "$@" --shard "$shard/$count" >"$logs/$shard" 2>&1 &
    pids+=($!)
  done
  for ((shard = 0; shard < count; shard++)); do
    wait "${pids[$shard]}" || status=1
    echo "-- shard $((shard + 1)) of $count"
    cat "$logs/$shard"
  done
  rm -rf "$logs"
  return $status
}
