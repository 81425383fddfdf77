#!/bin/bash
# Follows the Linux quick start of the administrator's guide line by line, as
# installed by the Debian package, and checks that the first load by hand and
# the fleet's cron line both load the trial terminal.
#
#   tests/guide/follow_linux_quick_start.sh PACKAGE.deb
#
# Needs root, overlayfs and pg_virtualenv. It runs in a mount and network
# namespace of its own: /etc, /usr, /var and /srv are overlays on a
# temporary folder, so the package, the load user, the tree and the cron
# file vanish with it and the machine is unchanged. Stand-ins: the
# throw-away pg_virtualenv cluster for the system's PostgreSQL server (its
# administrator's psql for "runuser -u postgres -- psql", its port in NET8;
# "apt-get install postgresql" is left out), and the database password piped
# into "ravlon-settings set ... PASS" as the guide says a script does.
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  package=$(realpath "$1")
  work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-guide.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  port=$((5433 + $$ % 4500))
  while [[ -e /var/run/postgresql/.s.PGSQL.$port ]]; do port=$((port + 1)); done
  PGPORT=$port unshare --mount --net --fork \
    bash -c 'mount --make-rprivate / && ip link set lo up &&
             pg_virtualenv -t "$0" --inside "$1" "$2"' "$(realpath "$0")" "$package" "$work"
  exit
fi

package=$2
work=$3
for dir in etc usr var srv; do
  mkdir -p "$work/$dir-upper" "$work/$dir-work"
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$work/$dir-upper,workdir=$work/$dir-work" "/$dir"
done
apt-get install -y -q "$package" >"$work/apt.log" 2>&1 || { tail "$work/apt.log"; exit 1; }

# The shell blocks of the quick start, in order; the cron file's block is
# written where the guide says.
python3 - /usr/share/doc/ravlon-load/README.md >"$work/steps.sh" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
start = text.index("## Quick start")
quick = text[start:text.index("\n## ", start + 1)]
for lang, body in re.findall(r"```(\w*)\n(.*?)```", quick, re.S):
    body = "\n".join(line[3:] if line.startswith("   ") else line for line in body.split("\n"))
    if lang == "sh":
        print(body)
    else:
        print("cat > /etc/cron.d/ravlon-fleet <<'CRON'\n" + body + "CRON")
EOF
sed -i -e 's/^apt-get install .*//' \
  -e 's/runuser -u postgres -- psql/psql/g' \
  -e "s|127.0.0.1:5432/kvsystem|127.0.0.1:$PGPORT/kvsystem|" \
  -e 's/^\(runuser -u ravlon -- ravlon-settings set Morvane.Ini PASS DB 2\)$/echo db-secret | \1/' \
  "$work/steps.sh"
# The trial terminal of the guide runs in the background until here.
echo 'kill $! 2>/dev/null || true' >>"$work/steps.sh"

bash -e "$work/steps.sh" >"$work/output.txt" 2>&1 || { cat "$work/output.txt"; exit 1; }
cat "$work/output.txt"
fail() { echo "guide: $*" >&2; exit 1; }
grep -q '^200 gespeichert$' "$work/output.txt" || fail "the load by hand did not load the terminal"
[[ $(grep -c '^exit 0$' "$work/output.txt") == 2 ]] || fail "a load did not exit 0"
grep -q '"outcome":"loaded"' "/var/log/ravlon/fleet-$(date +%F).json" ||
  fail "the night's report shows no load"
grep -q '^1 terminal: 1 loaded' /var/log/ravlon/fleet.log || fail "the fleet's log holds no summary"
grep -q '^ravlon_fleet_terminals{outcome="loaded"} 1$' /var/log/ravlon/fleet.prom ||
  fail "the fleet's metrics show no load"
[[ $(stat -c %U /srv/ravlon/Files/Morvane.Ini /etc/ravlon/settings-key | sort -u) == ravlon ]] ||
  fail "the settings file or a secret is not the load user's"
echo "guide: the quick start loaded the terminal by hand and from the cron line"
