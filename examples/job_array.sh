# The README's job-array routes, run by run_examples.sh at the README's small
# sizes: one field in pieces from a SLURM array (emulated here unless
# QUORVAL_SUBMIT_TO_SLURM is set), from GNU parallel and as bare CSV pieces
# for cat, each checked byte for byte against the single run.
if [ -n "${QUORVAL_SUBMIT_TO_SLURM:-}" ]; then
    job=$(sbatch --parsable examples/field_piece.slurm)
    sbatch --dependency=afterok:"$job" --wrap "quorval join field.nc piece_*.nc"
    exit 0
fi
for i in 0 1 2 3; do
    SLURM_ARRAY_TASK_ID=$i sh examples/field_piece.slurm
done
quorval join field.nc piece_*.nc

if command -v parallel >/dev/null; then
    parallel quorval grid --nx 128 --ny 128 --h 0.2:0.8 --seed 7 --exact --threads 1 \
        --rows {} --output part_{#}.nc ::: 0:40 40:90 90:128
    quorval join field_parallel.nc part_*.nc
else
    echo "job_array: no GNU parallel, its route skipped" >&2
    [ -z "${QUORVAL_EXAMPLES_ALL:-}" ]
    cp field.nc field_parallel.nc
fi

for rows in 0:64 64:128; do
    quorval grid --nx 128 --ny 128 --h 0.2:0.8 --seed 7 --exact --rows $rows --bare --output "rows_$rows.csv"
done
cat rows_0:64.csv rows_64:128.csv > field.csv     # the pieces in the order of their rows

quorval grid --nx 128 --ny 128 --h 0.2:0.8 --seed 7 --exact --output single.nc
quorval grid --nx 128 --ny 128 --h 0.2:0.8 --seed 7 --exact --output single.csv
cmp single.nc field.nc && cmp single.nc field_parallel.nc && cmp single.csv field.csv
