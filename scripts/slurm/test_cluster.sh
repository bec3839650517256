#!/bin/bash
# Starts a one-node Slurm cluster on this machine, registers a few pairs with
# the job array of register_array.sbatch, checks every pair's record and the
# gathered summary against lone runs, and stops every daemon it started.
#
#   scripts/slurm/test_cluster.sh [build]       (as root; build: default build/)
#
# munged runs as the munge user with a key of its own; slurmctld and slurmd
# run as root from a configuration of their own (free ports, the node's real
# CPU count and memory, no accounting), all in one temporary folder, so that
# nothing of the machine's own Slurm or munge is touched.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velkaro=$build/velkaro/velkaro
dristel=$build/dristel/dristel

fail() {
  echo "test_cluster: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "must run as root (slurmd starts jobs as their user)"
for program in slurmctld slurmd munged sbatch parallel; do
  command -v "$program" > /dev/null || fail "$program is missing (scripts/setup.sh test installs it)"
done
[ -x "$velkaro" ] && [ -x "$dristel" ] || fail "no velkaro and dristel in $build"

work=$(mktemp -d /tmp/velkaro-slurm.XXXXXX)
chmod 755 "$work"
pids=()
stop_cluster() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in "${pids[@]}"; do
    # Wait for each daemon to end: none of ours outlives the test.
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap stop_cluster EXIT

# Three free TCP ports on the loopback.
read -r ctld_port slurmd_port _ < <(/usr/bin/python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in held])')

# munge: its own key and files in a folder that only munge may enter, its
# socket in one that everyone may pass through.
mkdir "$work/munge" "$work/munge-socket"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chown -R munge:munge "$work/munge" "$work/munge-socket"
chmod 700 "$work/munge"
chmod 755 "$work/munge-socket"
chmod 400 "$work/munge/munge.key"
socket=$work/munge-socket/munge.socket
setpriv --reuid=munge --regid=munge --init-groups munged --foreground --key-file="$work/munge/munge.key" \
  --socket="$socket" --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" > "$work/munged.out" 2>&1 &
pids+=($!)

cores=$(getconf _NPROCESSORS_ONLN)
memory=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
host=$(hostname -s)
mkdir -p "$work/state" "$work/spool"
conf=$work/slurm.conf
cat > "$conf" << EOF
ClusterName=velkaro-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
SchedulerParameters=sched_interval=1
NodeName=velkaro-node NodeAddr=127.0.0.1 CPUs=$cores RealMemory=$memory State=UNKNOWN
PartitionName=batch Nodes=velkaro-node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$conf

for _ in $(seq 50); do
  [ -S "$socket" ] && break
  sleep 0.1
done
[ -S "$socket" ] || fail "munged did not start: $(tail -3 "$work/munged.out")"

slurmctld -D -f "$conf" > "$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$conf" -N velkaro-node > "$work/slurmd.out" 2>&1 &
pids+=($!)
node_up=
for _ in $(seq 100); do
  if sinfo -h -n velkaro-node -o %t 2> /dev/null | grep -Eq '^(idle|mix|alloc)'; then
    node_up=yes
    break
  fi
  sleep 0.2
done
[ -n "$node_up" ] || fail "the node did not come up: $(tail -5 "$work/slurmctld.log" "$work/slurmd.log" 2>&1)"

# Four pairs of a small crop of the bundled scene, one of them failing.
pairs=$work/pairs
mkdir "$pairs"
/usr/bin/python3 - "$root/data/samson.mat" "$pairs/reference.mat" << 'EOF'
import sys, scipy.io
cube = next(v for k, v in scipy.io.loadmat(sys.argv[1]).items() if not k.startswith("__"))
scipy.io.savemat(sys.argv[2], {"crop": cube[10:74, 12:76, ::8]})
EOF
(
  cd "$pairs"
  for tc in "a 1.25 12" "b 0.8 90" "c 1.6 200"; do
    set -- $tc
    "$dristel" reference.mat "$2" "$3"
    mv dristel_out.mat "$1.mat"
  done
)
printf '%s\n' name,reference,target a,reference.mat,a.mat b,reference.mat,b.mat broken,reference.mat,missing.mat \
  c,reference.mat,c.mat > "$pairs/pairs.csv"

out=$work/out
mkdir "$out"
# The tasks' node-local scratch, to see that each work directory goes.
mkdir "$work/scratch"
export VELKARO=$velkaro REGISTER_PAIRS=$root/scripts/register_pairs TMPDIR=$work/scratch
timeout 120 sbatch --wait --quiet --array=1-4 --output="$work/task-%a.log" \
  "$root/scripts/slurm/register_array.sbatch" "$pairs/pairs.csv" "$out" ||
  true  # one task fails on purpose; sbatch --wait then ends with its status

# Every record as the lone run tells it.
for name in a b c; do
  lone=$(cd "$pairs" && "$velkaro" reference.mat "$name.mat")
  [ "$(cat "$out/$name/result.txt")" = "$lone" ] || fail "pair $name: the array's result differs from its lone run"
  grep -q '"status": 0' "$out/$name/record.json" || fail "pair $name: no record of a completed run"
  [ -f "$out/$name/registered.mat" ] || fail "pair $name: no registered.mat"
done
grep -q '"status": 1' "$out/broken/record.json" || fail "the broken pair's record does not hold status 1"
[ -z "$(ls -A "$work/scratch")" ] || fail "a work directory was left in the scratch: $(ls "$work/scratch")"

status=0
/usr/bin/python3 "$root/scripts/register_pairs" --summary "$pairs/pairs.csv" "$out" 2> /dev/null || status=$?
[ "$status" -eq 1 ] || fail "the summary's status is $status, not 1 (one pair failed)"
[ "$(cut -d, -f1,2 "$out/summary.csv" | tr '\n' ' ')" = "name,status a,0 b,0 broken,1 c,0 " ] ||
  fail "the summary is not the four pairs' statuses: $(cat "$out/summary.csv")"
echo "test_cluster: 4 array tasks on a one-node cluster ($cores CPUs): records and summary as expected"
