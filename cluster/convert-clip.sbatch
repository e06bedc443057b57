#!/bin/bash
#SBATCH --job-name=bitrell-clip
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# Bitrell: one task of a Slurm job array, converting its slice of a clip's
# frames: bitrell-frames --clip has ffmpeg decode them from before the slice's
# first frame, each picture known by its time in the clip, and numbers each
# output as the frame stands in the whole clip. Installed as /usr/share/bitrell/convert-clip.sbatch.
#
#   sbatch --array=0-$((TASKS - 1)) convert-clip.sbatch CLIP START OPTION...
#
# Task I of TASKS converts the I-th of TASKS contiguous slices of the clip's
# frames (--slice I/TASKS), the clip's frame k numbered START + k. The clip gives
# the defaults of the outputs' size, frame rate, time code (of frame START) and
# source name. OPTIONs are bitrell-frames' own: -o PATTERN, or --dpx for
# NAME.%04d.dpx beside the clip; --transfer, --colorimetry, --round, --sync,
# --joblog FILE... A resubmission converts only the frames without a complete
# output. Its "failed: OUTPUT: MESSAGE" lines and its count go to the task's
# output file, and its exit status is bitrell-frames'.
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array (sbatch --array)}"
if [ $# -lt 2 ]; then
  echo "usage: convert-clip.sbatch CLIP START OPTION..." >&2
  exit 2
fi
clip=$1 start=$2
shift 2
task=$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN))
exec bitrell-frames --clip "$clip" --start "$start" --slice "$task/$SLURM_ARRAY_TASK_COUNT" "$@"
