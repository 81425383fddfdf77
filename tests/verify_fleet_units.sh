#!/bin/sh
# Checks the fleet's systemd unit and timer of the guide with
# systemd-analyze verify, on a copy whose ExecStart runs the built program;
# any word of systemd about them fails the check.
#   verify_fleet_units.sh SYSTEMD_ANALYZE DOC_DIR FLEET_BINARY
set -eu
analyze=$1 docs=$2 fleet=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The unit runs the fleet through /bin/sh, which computes the night's name.
sed "/^ExecStart=/s|[^ ']*/ravlon-fleet |$fleet |" "$docs/ravlon-fleet@.service" \
  >"$dir/ravlon-fleet@.service"
cp "$docs/ravlon-fleet@.timer" "$dir/ravlon-fleet@.timer"
grep -q "^ExecStart=.* $fleet " "$dir/ravlon-fleet@.service"
# Share 2 of 3, as an operator names the instance (systemd-escape 2/3).
for unit in ravlon-fleet@2-3.service ravlon-fleet@2-3.timer; do
  cp "$dir/${unit%%@*}@.${unit##*.}" "$dir/$unit"
done
said=$(SYSTEMD_UNIT_PATH="$dir:" "$analyze" verify --man=no \
  "$dir/ravlon-fleet@2-3.service" "$dir/ravlon-fleet@2-3.timer" 2>&1) || {
  printf '%s\n' "$said"
  exit 1
}
if [ -n "$said" ]; then
  printf '%s\n' "$said"
  exit 1
fi
