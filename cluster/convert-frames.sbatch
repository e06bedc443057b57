#!/bin/bash
#SBATCH --job-name=bitrell
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# Bitrell: converts one slice of a list of frames, as one task of a Slurm job
# array. Installed as /usr/share/bitrell/convert-frames.sbatch.
#
#   sbatch --array=0-$((TASKS - 1)) convert-frames.sbatch LIST K
#
# LIST holds one frame's path per line (absolute, or relative to the folder
# sbatch is run from); task I converts lines I*K+1 to I*K+K. Each NAME.rgba16
# becomes NAME.rgb10 beside it:
#   - a frame whose NAME.rgb10 is complete (newer than the frame and half its
#     length, rounded down) is skipped, unless REDO is set to something;
#   - the tool writes NAME.rgb10.partial-HOST-PID, renamed to NAME.rgb10 only
#     when the tool succeeded, and removed when it failed or the task is
#     cancelled (a task killed outright can leave one, which nothing reads);
#   - every frame of the slice is tried; each that fails is named on a line
#     "failed: NAME: REASON" (as the guides' recipes and the zip's script name
#     them), and the task then exits 1.
#
# A line that does not end in .rgba16 is refused, not converted: a name that
# holds a line break cannot be listed one per line, and its pieces must not be
# taken for other frames' names.
set -u

usage="usage: sbatch --array=0-N convert-frames.sbatch LIST FRAMES_PER_TASK"
list=${1:?$usage}
per_task=${2:?$usage}
case $per_task in
  '' | *[!0-9]* | 0*) echo "FRAMES_PER_TASK must be a whole number above 0: $per_task"; exit 2 ;;
esac
task=${SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array (sbatch --array)}
[ -r "$list" ] || { echo "cannot read the list $list"; exit 2; }
tool=$(command -v Bitrell.exe) || { echo "Bitrell.exe is not on PATH ($PATH)"; exit 2; }

complete() { # FRAME OUTPUT
  [ -z "${REDO:-}" ] && [ "$2" -nt "$1" ] &&
    [ "$(stat -L -c %s -- "$2")" -eq $(($(stat -L -c %s -- "$1") / 2)) ]
}

tmp=
trap '[ -z "$tmp" ] || rm -f -- "$tmp"; exit 143' TERM INT HUP

first=$((task * per_task + 1))
last=$((first + per_task - 1))
# The slice, with the line before it: a first line that continues a broken name
# must be refused too. sed stops reading at the slice's end.
from=$((first > 1 ? first - 1 : 1))
failed=0
previous_ok=1 # whether the line before holds a whole name; the list's first line does
line_number=$((from - 1))
while IFS= read -r frame || [ -n "$frame" ]; do
  line_number=$((line_number + 1))
  whole=$previous_ok
  case $frame in *.rgba16) previous_ok=1 ;; *) previous_ok=0; whole=0 ;; esac
  [ "$line_number" -lt "$first" ] && continue
  if [ "$whole" = 0 ]; then
    echo "failed: $frame: not a whole .rgba16 name (a name with a line break cannot be listed)"
    failed=1
    continue
  fi
  out=${frame%.rgba16}.rgb10
  complete "$frame" "$out" && continue
  tmp=$out.partial-$HOSTNAME-$$
  if log=$("$tool" "$frame" "$tmp"); then
    mv -f -- "$tmp" "$out" || { echo "failed: $frame: the output could not be renamed"; failed=1; }
  else
    status=$?
    rm -f -- "$tmp"
    why=$(printf '%s\n' "$log" | grep -v '^Usage:' | tail -n 1)
    [ "$status" -le 128 ] || why="stopped by signal $((status - 128))"
    echo "failed: $frame: $why"
    failed=1
  fi
  tmp=
done < <(sed -n "${from},${last}p;${last}q" "$list")
exit "$failed"
