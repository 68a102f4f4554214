#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying the job scripts and
# for the tests labelled "slurm":
#
#   scripts/slurm/local-cluster.sh up [--cpus N]   # install, configure, start (default 6 CPUs)
#   scripts/slurm/local-cluster.sh down            # stop the daemons, remove the configuration
#   scripts/slurm/local-cluster.sh status
#
# Installs Debian's slurm-wlm and munge when missing (needs root), writes
# /etc/slurm/slurm.conf for one node of N CPUs named after this host, and
# starts munged, slurmctld and slurmd directly (no init system needed). A
# slurm.conf that this script did not write is left alone: the script stops.
# State and logs live in /var/lib/quelt-slurm.
set -euo pipefail

conf=/etc/slurm/slurm.conf
state=/var/lib/quelt-slurm
marker="# Written by quelt scripts/slurm/local-cluster.sh"
cpus=6

die() { echo "local-cluster: $*" >&2; exit 1; }

ours() { [[ -f $conf ]] && head -1 "$conf" | grep -qxF "$marker"; }

is_up() { command -v scontrol >/dev/null && ours && scontrol ping 2>/dev/null | grep -q UP &&
  sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|allocated)'; }

install() {
  command -v slurmctld >/dev/null && command -v slurmd >/dev/null && command -v munged >/dev/null &&
    command -v sbatch >/dev/null && return
  [[ $(id -u) == 0 ]] || die "slurm-wlm and munge are missing; run as root to install them"
  echo "local-cluster: installing slurm-wlm and munge"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q slurm-wlm munge >/dev/null
}

write_conf() {
  local host
  host=$(hostname -s)
  mkdir -p /etc/slurm "$state/ctld" "$state/d"
  cat >"$conf" <<EOF
$marker
ClusterName=quelt-local
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/d
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
# No cgroups: processes are tracked by their parents, nothing is confined.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$state/jobcomp.log
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
# Finished jobs stay visible to scontrol for an hour (the tests read their states).
MinJobAge=3600
# A job whose dependency can never be met is cancelled instead of waiting forever.
DependencyParameters=kill_invalid_depend
KillWait=10
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus Boards=1 SocketsPerBoard=1 CoresPerSocket=$cpus ThreadsPerCore=1 RealMemory=4000 State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
}

start_munge() {
  if munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then return; fi
  [[ -s /etc/munge/munge.key ]] || {
    dd if=/dev/urandom of=/etc/munge/munge.key bs=1 count=1024 status=none
    chown munge:munge /etc/munge/munge.key
    chmod 400 /etc/munge/munge.key
  }
  mkdir -p /run/munge /var/log/munge /var/lib/munge
  chown munge:munge /run/munge /var/log/munge /var/lib/munge
  runuser -u munge -- /usr/sbin/munged
  for _ in $(seq 50); do munge -n 2>/dev/null | unmunge >/dev/null 2>&1 && return; sleep 0.1; done
  die "munged did not start"
}

up() {
  if is_up; then echo "local-cluster: already up"; sinfo; return; fi
  [[ $(id -u) == 0 ]] || die "bringing the cluster up needs root"
  install
  if [[ -f $conf ]] && ! ours; then
    die "$conf exists and was not written by this script; not touching it"
  fi
  stop_daemons
  write_conf
  start_munge
  /usr/sbin/slurmctld
  /usr/sbin/slurmd
  for _ in $(seq 100); do
    if scontrol ping 2>/dev/null | grep -q UP; then break; fi
    sleep 0.2
  done
  scontrol update nodename="$(hostname -s)" state=resume >/dev/null 2>&1 || true
  for _ in $(seq 100); do is_up && break; sleep 0.2; done
  is_up || die "the cluster did not come up; see $state/slurmctld.log and $state/slurmd.log"
  echo "local-cluster: up ($cpus CPUs, partition 'local'; logs in $state)"
  sinfo
}

# Stops the daemons this script started, by the process ids they wrote.
stop_daemons() {
  local f pid
  for f in "$state/slurmd.pid" "$state/slurmctld.pid"; do
    [[ -f $f ]] || continue
    pid=$(cat "$f")
    if [[ -n $pid ]] && kill "$pid" 2>/dev/null; then
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$f"
  done
}

down() {
  ours || { echo "local-cluster: not configured by this script; nothing to stop"; return; }
  stop_daemons
  if [[ -f /run/munge/munged.pid ]]; then
    local pid
    pid=$(cat /run/munge/munged.pid)
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  rm -f "$conf"
  echo "local-cluster: down"
}

cmd=${1:-}
shift || true
while [[ $# -gt 0 ]]; do
  case $1 in
    --cpus) cpus=$2; shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done
case $cmd in
  up) up ;;
  down) down ;;
  status) if is_up; then echo "local-cluster: up"; sinfo; else echo "local-cluster: down"; exit 1; fi ;;
  *) echo "usage: $0 up [--cpus N] | down | status" >&2; exit 2 ;;
esac
