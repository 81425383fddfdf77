# Installs the batch engine and the pooler that the fleet's engine stages
# run (Slurm's daemons and clients, PgBouncer), leaving the machine as it
# was: no service is started by the install, and none stays enabled.
#
# A policy-rc.d that is there already is kept (it may refuse every start,
# as a container's does); one this script writes is removed again. The
# units that the install enabled are disabled, those enabled before stay.
# Needs packages.sh (missing_packages, apt_update_once, apt_logged).

ENGINE_PACKAGES=(slurmctld slurmd slurm-client pgbouncer)
ENGINE_UNITS=(munge.service slurmctld.service slurmd.service pgbouncer.service)

# Returns 0 when `unit` is enabled for some target.
unit_enabled() {
  compgen -G "/etc/systemd/system/*.wants/$1" >/dev/null
}

ensure_engines() {
  local missing=()
  mapfile -t missing < <(missing_packages "${ENGINE_PACKAGES[@]}")
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  local enabled_before=() unit
  for unit in "${ENGINE_UNITS[@]}"; do
    unit_enabled "$unit" && enabled_before+=("$unit")
  done
  local policy=/usr/sbin/policy-rc.d wrote_policy=""
  if [[ ! -e $policy ]]; then
    # exit 101: "action forbidden" for every service the install would start.
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    wrote_policy=yes
  fi
  echo "installing: ${missing[*]}"
  local status=0
  apt_update_once "${sudo[@]}" || status=$?
  ((status == 0)) && { apt_logged "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y "${missing[@]}" || status=$?; }
  [[ -n $wrote_policy ]] && "${sudo[@]}" rm -f "$policy"
  for unit in "${ENGINE_UNITS[@]}"; do
    [[ " ${enabled_before[*]} " == *" $unit "* ]] && continue
    unit_enabled "$unit" || continue
    "${sudo[@]}" systemctl disable --quiet "$unit" 2>/dev/null ||
      "${sudo[@]}" rm -f /etc/systemd/system/*.wants/"$unit"
  done
  return "$status"
}
