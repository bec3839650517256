#!/bin/bash
#SBATCH --job-name=velkaro-pairs
#SBATCH --cpus-per-task=1
#
# A Slurm job array over the pairs of a CSV file (the one of
# scripts/register_pairs: `name,reference,target`, then one pair a line):
# task N registers the N-th pair after the header, in OUTDIR/<name>/, with its
# work directory in the node's local scratch, removed after the run.
#
#   sbatch --array=1-$(($(wc -l < pairs.csv) - 1)) scripts/slurm/register_array.sbatch \
#       pairs.csv OUTDIR [-- VELKARO OPTIONS...]
#   scripts/register_pairs --summary pairs.csv OUTDIR     # once the array is done
#
# OUTDIR must be on a filesystem that every node shares. The scratch is
# SLURM_TMPDIR, else TMPDIR, else /tmp; velkaro runs with the task's CPUs as
# its threads. REGISTER_PAIRS and VELKARO name the script and the program
# (default: those of the checkout sbatch was run from).
set -euo pipefail

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "register_array.sbatch: run as a job array: sbatch --array=1-N register_array.sbatch PAIRS.csv OUTDIR" >&2
  exit 2
fi
checkout=${SLURM_SUBMIT_DIR:-$PWD}
register_pairs=${REGISTER_PAIRS:-$checkout/scripts/register_pairs}
export VELKARO=${VELKARO:-$checkout/build/velkaro/velkaro}
export OMP_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}
export OMP_WAIT_POLICY=passive
scratch=${SLURM_TMPDIR:-${TMPDIR:-/tmp}}
csv=$1
out=$2
shift 2
exec /usr/bin/python3 "$register_pairs" --one "$SLURM_ARRAY_TASK_ID" --scratch "$scratch" "$csv" "$out" "$@"
