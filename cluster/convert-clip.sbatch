#!/bin/bash
#SBATCH --job-name=bitrell-clip
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# Bitrell: one task of a Slurm job array, converting its range of a clip's
# frames through one pipe: ffmpeg decodes them to planar 16-bit frames and
# bitrell-frames --stream writes each as its output, numbered as in the whole
# clip. Installed as /usr/share/bitrell/convert-clip.sbatch.
#
#   sbatch --array=0-$((TASKS - 1)) convert-clip.sbatch CLIP START OPTION...
#
# Of the clip's N frames (0 to N-1), task I of TASKS takes the I-th of TASKS
# ranges of EACH frames (N / TASKS, rounded up; the last range may be shorter,
# a task past the clip's end has none), and numbers the clip's frame k START + k.
# OPTIONs are bitrell-frames' own: -o PATTERN (needed), --dpx, --transfer,
# --colorimetry, --round, --frame-rate, --sync, --joblog FILE; a time code names
# its frame, --timecode TIMECODE@START, since each task's stream starts at its own
# range. Its "failed: OUTPUT: MESSAGE" lines and
# its count go to the task's output file; its exit status is ffmpeg's if
# ffmpeg failed, else bitrell-frames'.
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array (sbatch --array)}"
if [ $# -lt 3 ]; then
  echo "usage: convert-clip.sbatch CLIP START OPTION... (-o PATTERN among them)" >&2
  exit 2
fi
clip=$1 start=$2
shift 2
# file: keeps a clip's name from being read as a protocol or an option.
probe() {
  ffprobe -v error -select_streams v:0 "$@" -of csv=s=x:p=0 "file:$clip"
}
frames=$(probe -count_packets -show_entries stream=nb_read_packets)
rate=$(probe -show_entries stream=r_frame_rate)
size=$(probe -show_entries stream=width,height)
task=$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN))
each=$(((frames + SLURM_ARRAY_TASK_COUNT - 1) / SLURM_ARRAY_TASK_COUNT))
first=$((task * each))
if [ "$first" -ge "$frames" ]; then
  echo "task $task: no frames (the clip has $frames)"
  exit 0
fi
count=$((frames - first < each ? frames - first : each))
# Half a frame before frame FIRST: ffmpeg's exact seek keeps the frames from
# there on, and the first of them is FIRST, whatever the rounding of the time.
seconds=$(awk -v k="$first" -v rate="$rate" \
  'BEGIN { split(rate, r, "/"); t = (k - 0.5) * r[2] / r[1]; printf "%.9f", t < 0 ? 0 : t }')
# -fps_mode passthrough: each decoded picture exactly once, in order. By default
# ffmpeg re-times frames to a constant rate, and after a seek into a clip with a
# time code track it repeats the range's first picture and drops its last.
ffmpeg -nostdin -v error -ss "$seconds" -i "file:$clip" -frames:v "$count" -fps_mode passthrough \
  -f rawvideo -pix_fmt gbrp16le - |
  bitrell-frames -q --stream - --pix-fmt gbrp16le --size "$size" --start "$((start + first))" "$@"
