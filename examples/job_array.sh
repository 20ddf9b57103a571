# The tool reference's job-array routes (docs/tool.md), run by run_examples.sh at the page's small
# sizes: one field in pieces from a SLURM array (emulated here unless
# QUORVAL_SUBMIT_TO_SLURM is set), from GNU parallel and as bare CSV pieces
# for cat, each checked against the single run: the CSV byte for byte, the
# NetCDF files in everything but their history.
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
# A NetCDF file's contents, every double to its last bit (-p 9,17), with its
# chunks and filters (-s), less its history: that names the commands that
# made the file, so the joined file's is not the single run's.
contents() {
    ncdump -s -p 9,17 -n field "$1" |
        awk '/^[[:space:]]*:history = /{skip = 1} !skip{print} skip && / ;$/{skip = 0}'
}
contents single.nc > single.cdl
contents field.nc > field.cdl
contents field_parallel.nc > field_parallel.cdl
! grep -q history single.cdl
cmp single.cdl field.cdl && cmp single.cdl field_parallel.cdl && cmp single.csv field.csv
