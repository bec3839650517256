#!/bin/bash
# One pair of a batch, as scripts/register_pairs and the Slurm array run it:
#
#   register_pair.sh FOLDER SCRATCH REFERENCE TARGET [VELKARO OPTIONS...]
#
# Runs $VELKARO in FOLDER (made when missing) on the pair, with a fresh work
# directory under SCRATCH that is removed afterwards, also when a signal ends
# the job. FOLDER gets velkaro's outputs, result.txt (its standard output),
# stderr.log, record.json (its --json record) and status (its exit status,
# 128 + N for signal N; none when a signal ends this script); the files of an
# earlier run go first. Ends with velkaro's status, or 2 when FOLDER or the
# work directory cannot be made.
set -u

folder=$1
scratch=$2
reference=$3
target=$4
shift 4

# The paths are read from where the script was started.
case $reference in /*) ;; *) reference=$PWD/$reference ;; esac
case $target in /*) ;; *) target=$PWD/$target ;; esac
mkdir -p "$folder" "$scratch" || exit 2
scratch=$(cd "$scratch" && pwd) || exit 2
cd "$folder" || exit 2
rm -f registered.mat registered-band0.pgm reference-band0.pgm target-band0.pgm result.txt record.json \
  stderr.log status
work=$(mktemp -d "$scratch/velkaro-work-XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

"$VELKARO" --workdir "$work" --json record.json "$@" -- "$reference" "$target" > result.txt 2> stderr.log < /dev/null &
velkaro_pid=$!
# A signal to this script ends velkaro too (SIGTERM: a job started in the
# background of a script ignores SIGINT), then the work directory goes.
trap 'kill -TERM $velkaro_pid 2> /dev/null; wait $velkaro_pid; exit 143' TERM
trap 'kill -TERM $velkaro_pid 2> /dev/null; wait $velkaro_pid; exit 130' INT
trap 'kill -TERM $velkaro_pid 2> /dev/null; wait $velkaro_pid; exit 129' HUP
wait $velkaro_pid
status=$?
echo "$status" > .status.partial && mv .status.partial status
exit "$status"
