# Installs the Debian packages the project needs, only those that are missing.
RAVLON_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql postgresql-common
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc
  valgrind python3
  man-db dpkg-dev file
  acl lintian iproute2
)

# Runs a command of the package manager. Where RAVLON_PACKAGE_LOG names a
# file (scripts/test sets it), the command's output is appended there and
# only a failure shows the file's end; otherwise the output is shown.
apt_logged() {
  [[ -z ${RAVLON_PACKAGE_LOG:-} ]] && {
    "$@"
    return
  }
  local status=0
  "$@" >>"$RAVLON_PACKAGE_LOG" 2>&1 || status=$?
  if ((status != 0)); then
    echo "failed (exit $status): $*; read $RAVLON_PACKAGE_LOG; its end:" >&2
    tail -n 25 "$RAVLON_PACKAGE_LOG" | sed 's/^/   | /' >&2
  fi
  return "$status"
}

# Runs apt-get update (through the command given first, sudo or nothing)
# once a run of the scripts, before its first install.
apt_update_once() {
  [[ -n ${RAVLON_APT_UPDATED:-} ]] && return 0
  apt_logged "$@" apt-get update && RAVLON_APT_UPDATED=yes
}

# Prints those of the packages given that are not installed, one a line.
missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      echo "$pkg"
  done
}

ensure_packages() {
  local missing=()
  mapfile -t missing < <(missing_packages "${RAVLON_PACKAGES[@]}" "$@")
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "installing: ${missing[*]}"
  apt_update_once "${sudo[@]}"
  apt_logged "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# Unpacks Debian packages into DIR/<package> without installing them: no
# maintainer script runs, so no daemon starts and the machine stays as it
# was (Debian's prometheus and prometheus-node-exporter start their daemons
# on every interface when installed). An unpacked package is kept for the
# next run.
unpack_packages() {
  local dir=$1 pkg tmp
  shift
  mkdir -p "$dir"
  for pkg in "$@"; do
    [[ -e $dir/$pkg/.unpacked ]] && continue
    tmp=$(mktemp -d)
    if ! (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1); then
      local sudo=()
      [[ $(id -u) -ne 0 ]] && sudo=(sudo)
      apt_update_once "${sudo[@]}" >/dev/null
      (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1) || {
        echo "cannot download the package $pkg" >&2
        rm -rf "$tmp"
        return 1
      }
    fi
    rm -rf "${dir:?}/$pkg"
    dpkg-deb -x "$tmp"/*.deb "$dir/$pkg"
    rm -rf "$tmp"
    touch "$dir/$pkg/.unpacked"
  done
}
