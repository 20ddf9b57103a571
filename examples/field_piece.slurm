#!/bin/sh
#SBATCH --job-name=field-piece
#SBATCH --array=0-3
#SBATCH --cpus-per-task=2
# Task i of the array writes rows 32i to 32i + 31 of one 128 x 128 exact field.
i=$SLURM_ARRAY_TASK_ID
quorval grid --nx 128 --ny 128 --h 0.2:0.8 --seed 7 --exact --threads "${SLURM_CPUS_PER_TASK:-1}" \
    --rows $((32 * i)):$((32 * i + 32)) --output "piece_$i.nc"
