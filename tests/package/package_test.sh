#!/usr/bin/env bash
# Installs the Debian package given in $APIGW_DEB (scripts/package.sh builds
# it) on this machine, checks what it installed and that the service's
# command serves under the unit's privilege limits, removes it, then purges
# it and checks that nothing is left. Needs root and a machine without the
# package; skipped (77) without $APIGW_DEB or root.
set -euo pipefail

deb=${APIGW_DEB:-}
if [[ -z "$deb" ]]; then
  echo "skipped: APIGW_DEB names no package (scripts/package.sh builds one)"
  exit 77
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing the package needs root"
  exit 77
fi
deb=$(realpath "$deb")
pkg=apigw
account=tolmere-controller
conf=/etc/tolmere-controller/apigw.conf
unit=/lib/systemd/system/apigw.service

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check() {  # check <what> <command...>
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || fail "$what"
}

if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed; then
  echo "FAIL: $pkg is installed here already; purge it first (dpkg --purge $pkg)" >&2
  exit 1
fi

server=
nats=
tmp=$(mktemp -d)
cleanup() {
  [[ -n "$server" ]] && kill -- "-$server" 2>/dev/null
  [[ -n "${core:-}" ]] && { kill "$core" 2>/dev/null || true; }
  [[ -n "$nats" ]] && kill "$nats" 2>/dev/null
  rm -rf "$tmp"
  # Never leave the package behind, whatever failed.
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok \(installed\|config-files\)'; then
    dpkg --purge "$pkg" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "== contents"
dpkg-deb -c "$deb"
echo "== lintian"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"

# An account left by an earlier installation (or scripts/run.sh) is kept as it is.
account_before=$(getent passwd "$account" || true)

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; echo "FAIL: apt-get install" >&2; exit 1; }
dpkg -L "$pkg" >"$tmp/files"

version=$(/usr/sbin/apigw -version) || fail "apigw -version exits with $?"
echo "$version"
[[ "$version" == *"Version:  "* ]] || fail "apigw -version prints no version: $version"
check "apigw-debug is installed" test -x /usr/bin/apigw-debug
check "the unit is installed" test -f "$unit"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"

# The account, as the gateway expects it by default.
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd "$account") || fail "no account $account"
[[ "${uid:-0}" -gt 0 && "${uid:-0}" -lt 1000 ]] || fail "$account is not a system account (uid ${uid:-none})"
[[ "$(getent group "$account" | cut -d: -f3)" == "${gid:-x}" ]] || fail "$account's primary group is not $account"
if [[ -z "$account_before" ]]; then
  [[ "${home:-}" == /nonexistent && "${shell:-}" == /usr/sbin/nologin ]] || fail "home $home, shell $shell"
  check "$account has no home folder" test ! -e /nonexistent
else
  [[ "$(getent passwd "$account")" == "$account_before" ]] || fail "the existing account $account was changed"
fi

# The configuration: the gateway's own defaults, a conffile, readable by the
# account only.
dpkg-query -W -f='${Conffiles}\n' "$pkg" | grep -q " $conf " || fail "$conf is not a conffile"
[[ "$(stat -c '%U:%G %a' "$conf")" == "root:$account 640" ]] || fail "$conf is $(stat -c '%U:%G %a' "$conf")"
grep -q '^http-port = 8002$' "$conf" || fail "$conf is not the generated configuration"
check "the unit is enabled" test -L /etc/systemd/system/multi-user.target.wants/apigw.service
for f in LICENSE NOTICE; do
  check "the Swagger UI's $f is installed" test -s "/usr/share/doc/$pkg/swagger-ui/$f"
done

# MemoryDenyWriteExecute: no writable and executable mapping wanted by the
# program or the libraries it loads.
for elf in /usr/sbin/apigw $(ldd /usr/sbin/apigw | grep -o '/[^ ]*\.so[^ ]*'); do
  if readelf -lW "$elf" | grep -E '^\s*(LOAD|GNU_STACK)' | grep -q 'RWE'; then
    fail "$elf asks for a writable and executable mapping"
  fi
done

# The service's command as the unit runs it: root, no new privileges, the
# unit's capability bounding set, an empty environment. It must drop to the
# account, read the configuration file again as that account and serve.
bounding=-all
read -ra caps < <(sed -n 's/^CapabilityBoundingSet=//p' "$unit")
for cap in "${caps[@]}"; do
  cap=${cap#CAP_}
  bounding+=",+${cap,,}"
done
grep -q '^NoNewPrivileges=yes$' "$unit" || fail "the unit does not set NoNewPrivileges"
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The gateway serves once it reaches NATS.
nats_port=$(free_port)
nats-server -a 127.0.0.1 -p "$nats_port" >"$tmp/nats.log" 2>&1 &
nats=$!
# A core for the snapshot: a copy serves on before it has one, but a
# reload's new copy takes over only once it has.
core=
if [[ -x "${APIGW_DEVCORE:-}" ]]; then
  DEVCORE_USER=pkg DEVCORE_PASSWORD=pkg "$APIGW_DEVCORE" -nats-server="127.0.0.1:$nats_port" >"$tmp/core.log" 2>&1 &
  core=$!
fi
port=$(free_port)
setsid env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  setpriv --no-new-privs --bounding-set="$bounding" -- \
  /usr/sbin/apigw -config="$conf" -http-host=127.0.0.1 -http-port="$port" -nats-server="127.0.0.1:$nats_port" \
  >"$tmp/out" 2>&1 &
server=$!
served=
for _ in $(seq 100); do
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/docs/doc.json" 2>/dev/null; then
    served=yes
    break
  fi
  sleep 0.1
done
[[ -n "$served" ]] || fail "the installed service's command does not serve: $(cat "$tmp/out")"
copy=$(pgrep -P "$server" -x apigw || true)
[[ -n "$copy" && "$(ps -o user= -p "$copy")" == "$account" ]] || fail "no copy serving as $account (copy: '$copy')"
running() {  # a zombie has ended: its parent has not collected it yet
  [[ -n "$1" ]] && [[ "$(ps -o stat= -p "$1" 2>/dev/null)" == [^Z]* ]]
}
# A reload as the unit sends it (SIGHUP to the supervisor): a new copy, as
# the account, serves on the same port; the old one ends.
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$unit" || fail "the unit has no ExecReload sending SIGHUP"
if [[ -z "$core" ]]; then
  echo "reload not tried: APIGW_DEVCORE names no dev core"
else
kill -HUP "$server" 2>/dev/null || true
reloaded=
for _ in $(seq 150); do
  next=$(pgrep -P "$server" -x apigw | grep -vx "$copy" || true)
  if [[ -n "$next" ]] && ! running "$copy" && curl -fsS -o /dev/null "http://127.0.0.1:$port/docs/doc.json" 2>/dev/null; then
    reloaded=yes
    break
  fi
  sleep 0.1
done
[[ -n "$reloaded" && "$(ps -o user= -p "$next")" == "$account" ]] ||
  fail "SIGHUP to the supervisor does not hand over to a new copy: $(tail -n 5 "$tmp/out")"
copy=$next
fi
# A stop reaches the supervisor alone (as from systemctl kill --kill-whom=main):
# it passes it on to the copy, across accounts, and both end.
kill -TERM "$server" 2>/dev/null || true
for _ in $(seq 150); do
  running "$server" || running "$copy" || break
  sleep 0.1
done
if running "$server" || running "$copy"; then
  fail "a stop sent to the supervisor does not end the copy: $(tail -n 5 "$tmp/out")"
fi
kill -KILL -- "-$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
server=
[[ -n "$core" ]] && { kill "$core" 2>/dev/null || true; }
core=
kill "$nats" 2>/dev/null || true
wait "$nats" 2>/dev/null || true
nats=

echo "== remove"
dpkg --remove "$pkg" >/dev/null
check "remove keeps $conf" test -f "$conf"
check "remove takes the program" test ! -e /usr/sbin/apigw

echo "== purge"
dpkg --purge "$pkg" >/dev/null
while read -r path; do
  [[ -d "$path" ]] && continue  # shared folders such as /usr/sbin stay
  [[ -e "$path" || -L "$path" ]] && fail "left behind: $path"
done <"$tmp/files"
check "purge takes /etc/tolmere-controller" test ! -e /etc/tolmere-controller
check "purge takes the unit's enablement" test ! -e /etc/systemd/system/multi-user.target.wants/apigw.service
left=$(find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
  -name 'apigw.service*' 2>/dev/null || true)
[[ -z "$left" ]] || fail "deb-systemd-helper state left: $left"
dpkg-statoverride --list "$conf" >/dev/null && fail "statoverride of $conf left"
# Folders the package alone brought.
for d in /usr/share/doc/$pkg; do
  check "purge takes $d" test ! -e "$d"
done

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package test passed"
