#!/usr/bin/env bash
# A Slurm cluster of this one machine for the tests: a controller and a node
# daemon on loopback, with their own munge daemon. Everything they keep
# (configuration, key, sockets, state, logs) is in one folder; nothing under
# /etc is read or written. Meant to be sourced:
#
#   source tests/slurm/single-node.sh
#   slurm_start FOLDER CPUS   # exports SLURM_CONF; fails when Slurm cannot start
#   slurm_stop FOLDER         # ends the daemons slurm_start started
#
# The daemons run as the calling user (root in CI), on ports picked at
# random, so that two runs on one machine do not meet.

slurm_log() { echo "slurm: $*" >&2; }

# Waits up to $2 tenths of a second for the command $1 to succeed.
slurm_wait_for() {
  local tries=$2
  until eval "$1" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

slurm_write_conf() {
  local dir=$1 cpus=$2 host port
  host=$(hostname -s)
  port=$((20000 + RANDOM % 20000))
  cat >"$dir/slurm.conf" <<CONF
ClusterName=vellora-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# Batch jobs are scheduled as they come, not up to three seconds later.
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
MpiDefault=none
KillWait=5
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=vellora Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
}

slurm_start() {
  local dir=$1 cpus=$2
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
  chmod 700 "$dir" "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" || { slurm_log "munged would not start"; return 1; }
  slurm_write_conf "$dir" "$cpus"
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF" || { slurm_log "slurmctld would not start"; return 1; }
  slurmd -f "$SLURM_CONF" || { slurm_log "slurmd would not start"; return 1; }
  if ! slurm_wait_for "sinfo -h -N -o %T | grep -qx idle" 300; then
    slurm_log "the node never became idle: $(sinfo -h -N -o '%T %E' 2>&1)"
    tail -n 5 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 2>/dev/null
    return 1
  fi
}

slurm_stop() {
  local dir=$1 pidfile pid
  for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || continue
    slurm_wait_for "! kill -0 $pid" 100 || kill -9 "$pid" 2>/dev/null
  done
}
