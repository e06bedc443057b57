#!/bin/bash
#SBATCH --job-name=bitrell
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# Bitrell: one task of a Slurm job array, converting its slice of the frames
# with bitrell-frames. Installed as /usr/share/bitrell/convert-frames.sbatch.
#
#   sbatch --array=0-$((TASKS - 1)) --cpus-per-task=C convert-frames.sbatch ARGS...
#
# ARGS are bitrell-frames' own (folders, patterns, --from LIST, -o DIR, ...);
# every task names the same frames and converts the TASK-th of TASKS slices,
# on the CPUs Slurm gave it. Its "failed: NAME: MESSAGE" lines and its count
# go to the task's output file; its exit status is bitrell-frames'.
set -u
: "${SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array (sbatch --array)}"
exec bitrell-frames -q --slice "$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN))/$SLURM_ARRAY_TASK_COUNT" \
  -j "${SLURM_CPUS_PER_TASK:-1}" "$@"
