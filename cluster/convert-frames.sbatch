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
# becomes NAME.rgb10 beside it. Every frame of the slice is tried; each that
# fails is named on a line "failed: NAME: REASON", and the task then exits 1.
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

first=$((task * per_task + 1))
last=$((first + per_task - 1))
failed=0
previous_ok=1 # whether the line before holds a whole name; the first line does
line_number=0
while IFS= read -r frame || [ -n "$frame" ]; do
  line_number=$((line_number + 1))
  whole=$previous_ok
  case $frame in *.rgba16) previous_ok=1 ;; *) previous_ok=0; whole=0 ;; esac
  [ "$line_number" -lt "$first" ] && continue
  [ "$line_number" -gt "$last" ] && break
  if [ "$whole" = 0 ]; then
    echo "failed: $frame: not a whole .rgba16 name (a name with a line break cannot be listed)"
    failed=1
    continue
  fi
  if ! log=$("$tool" "$frame" "${frame%.rgba16}.rgb10"); then
    # The same line as the many-frames recipe, the parallel blocks and the zip's script write.
    echo "failed: $frame: $(printf '%s\n' "$log" | grep -v '^Usage:' | tail -n 1)"
    failed=1
  fi
done <"$list"
exit "$failed"
