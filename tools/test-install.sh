#!/usr/bin/env bash
# The installed tree and the Debian package as a sysop gets them:
#   tools/test-install.sh BUILD_DIR   (a configured and built tree with CPack's .deb)
# Installs with a prefix and DESTDIR into a temporary folder, then checks the
# files, that the programs and the door wrapper run from there, that the
# manuals render, that the units pass systemd's checks (where systemd-analyze
# is installed), and what the .deb holds and depends on.
set -euo pipefail
build=${1:?usage: test-install.sh BUILD_DIR}
build=$(cd "$build" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "test-install: $*" >&2
  exit 1
}
prefix=/opt/kolt-test
dest=$tmp/dest
root=$dest$prefix
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/kolt-apply
bin/kolt-tunewav
lib/systemd/system/kolt-apply.socket
lib/systemd/system/kolt-apply@.service
share/doc/kolt-apply/LICENSE
share/doc/kolt-apply/README.md
share/doc/kolt-apply/copyright
share/kolt-apply/kolt-door
share/kolt-apply/kolt-telnet
share/kolt-apply/xinetd/kolt-apply
share/man/man1/kolt-apply.1"
for f in $expected; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done
# Nothing lands outside the prefix under DESTDIR.
[ "$(find "$dest" -mindepth 1 -maxdepth 1)" = "$dest/opt" ] || fail "files outside the prefix: $(ls "$dest")"
for f in bin/kolt-apply bin/kolt-tunewav share/kolt-apply/kolt-door share/kolt-apply/kolt-telnet; do
  [ -x "$root/$f" ] || fail "$f is not executable"
done
grep -q "MIT License" "$root/share/doc/kolt-apply/copyright" || fail "the licence is missing"

# The installed paths are the prefix's, never DESTDIR's.
grep -qx "ExecStart=$prefix/bin/kolt-apply" "$root/lib/systemd/system/kolt-apply@.service" ||
  fail "the service does not start $prefix/bin/kolt-apply"
grep -q "server *= $prefix/share/kolt-apply/kolt-telnet" "$root/share/kolt-apply/xinetd/kolt-apply" ||
  fail "the xinetd snippet does not name the installed wrapper"
grep -q "exec $prefix/bin/kolt-apply" "$root/share/kolt-apply/kolt-telnet" || fail "kolt-telnet: wrong program"
grep -q "exec $prefix/bin/kolt-apply" "$root/share/kolt-apply/kolt-door" || fail "kolt-door: wrong program"
! grep -rq "$dest" "$root/lib" "$root/share/kolt-apply" "$root/share/man" || fail "DESTDIR written into a file"

# The web page's receiver: its wrapper and the servers' configurations name
# the installed paths, and the program answers as a CGI program.
web=share/kolt-apply/web
for f in $web/lighttpd.conf $web/nginx.conf $web/apache.conf $web/board.json; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done
[ -x "$root/$web/kolt-apply.cgi" ] || fail "$web/kolt-apply.cgi is not executable"
grep -q "exec $prefix/bin/kolt-apply" "$root/$web/kolt-apply.cgi" || fail "kolt-apply.cgi: wrong program"
grep -q "\"$prefix/$web/page\"" "$root/$web/lighttpd.conf" || fail "lighttpd.conf does not name the installed page"
[ "$(GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET "$root/bin/kolt-apply" 2>/dev/null | head -n 1)" = \
  $'Status: 405 Method Not Allowed\r' ] || fail "kolt-apply as a CGI program does not refuse a GET"

# The programs run from the tree: --help and --version only as the one word.
[ "$("$root/bin/kolt-apply" --version)" = "kolt-apply 1.0.0" ] || fail "kolt-apply --version"
"$root/bin/kolt-apply" --help | grep -q "^usage: kolt-apply" || fail "kolt-apply --help"
echo "+3000 Enter +2500 Esc +5000 Enter" >"$tmp/keys"
out=$(cd "$tmp" && KOLT_DISPLAY=headless KOLT_KEYS="$tmp/keys" "$root/bin/kolt-apply" -- --help) && rc=0 || rc=$?
[ "$rc" = 1 ] || fail "kolt-apply -- --help ended with $rc, not as a run of the program"
! grep -q "usage:" <<<"$out" || fail "kolt-apply -- --help printed the help"
grep -q "^Upload" <<<"$out" || fail "kolt-apply -- --help: no Upload listing"
if [ -x "$root/bin/kolt-play" ]; then
  [ "$("$root/bin/kolt-play" --version)" = "kolt-play 1.0.0" ] || fail "kolt-play --version"
  [ -f "$root/share/man/man1/kolt-play.1" ] || fail "kolt-play.1 is not installed"
fi

# The manuals render without a warning.
for page in "$root"/share/man/man1/*.1; do
  MANWIDTH=80 man --warnings -l "$page" >"$tmp/page" 2>"$tmp/warnings" || fail "man -l $page failed"
  [ ! -s "$tmp/warnings" ] || fail "$page: $(cat "$tmp/warnings")"
  grep -q "EXIT STATUS" "$tmp/page" || fail "$page has no exit codes"
done
for word in KOLT_DISPLAY KOLT_DOOR32 KOLT_DOOR_IO KOLT_DOOR_CONNECT KOLT_DOOR_CONNECT_ANY KOLT_LOG KOLT_AUDIO KOLT_AUDIO_FILTER \
  KOLT_COLOR KOLT_KEYS KOLT_PAGE KOLT_SWEEP KOLT_SWEEP_MINUTES KOLT_NODE; do
  MANWIDTH=200 man -l "$root/share/man/man1/kolt-apply.1" 2>/dev/null | grep -q "$word" ||
    fail "kolt-apply.1 does not name $word"
done

# The door wrapper reads a relative node directory before it changes into the
# group's directory; the board's connection here is standard I/O, closed. It
# runs from a tree installed with a prefix alone, where its paths lead.
cmake --install "$build" --prefix "$tmp/usr" >/dev/null
root=$tmp/usr
mkdir -p "$tmp/board/node1" "$tmp/apps"
printf '2\r\n-1\r\n115200\r\nKOLT HQ\r\n1\r\nJohn Doe\r\nNeo\r\n20\r\n60\r\n1\r\n1\r\n' >"$tmp/board/node1/DOOR32.SYS"
log=$(cd "$tmp/board" && KOLT_DIR="$tmp/apps" KOLT_LOG=stderr "$root/share/kolt-apply/kolt-door" node1 \
  </dev/null 2>&1 >/dev/null) && rc=0 || rc=$?
[ "$rc" = 100 ] || fail "kolt-door node1 ended with $rc: $log"
grep -q 'start host=door user="Neo"' <<<"$log" || fail "kolt-door node1: $log"
grep -q 'ended="hung up" code=100' <<<"$log" || fail "kolt-door node1: $log"
# A directory it cannot enter: one line for the caller, exit code 2.
for wrapper in kolt-door kolt-telnet; do
  out=$(cd "$tmp/board" && KOLT_DIR="$tmp/missing" "$root/share/kolt-apply/$wrapper" node1 </dev/null 2>/dev/null) &&
    rc=0 || rc=$?
  [ "$rc" = 2 ] || fail "$wrapper without its directory ended with $rc"
  grep -q "The door is closed for now" <<<"$out" || fail "$wrapper without its directory said: $out"
done

# systemd's own checks of the units, where systemd is installed.
if command -v systemd-analyze >/dev/null; then
  units=$root/lib/systemd/system
  (cd "$units" && systemd-analyze verify --man=no ./kolt-apply.socket ./kolt-apply@.service) \
    >"$tmp/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$tmp/verify")"
  ! grep -v "is not executable: No such file" "$tmp/verify" | grep -q . || fail "$(cat "$tmp/verify")"
  systemd-analyze security --offline=yes --threshold=25 "$units/kolt-apply@.service" >"$tmp/security" 2>&1 ||
    fail "systemd-analyze security: $(tail -3 "$tmp/security")"
  grep -q "Overall exposure level" "$tmp/security" || fail "systemd-analyze security: $(cat "$tmp/security")"
else
  echo "test-install: no systemd-analyze here, the units are not checked by systemd" >&2
fi

# The package: the same tree under /usr, what the binaries link, nothing run
# at install time.
deb=$(ls "$build"/kolt-apply_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no .deb in $build (make package)"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$tmp/contents"
for f in $expected; do
  grep -qx "usr/$f" "$tmp/contents" || fail "the package lacks /usr/$f"
done
dpkg-deb -I "$deb" >"$tmp/info"
grep -q "^ Package: kolt-apply" "$tmp/info" || fail "package name"
depends=$(sed -n 's/^ Depends: //p' "$tmp/info")
grep -q "libc6" <<<"$depends" || fail "the package does not depend on libc6: $depends"
grep -q "libstdc++6" <<<"$depends" || fail "the package does not depend on libstdc++6: $depends"
! grep -qi "sdl\|libx11" <<<"$depends" || fail "the server package depends on the window's libraries: $depends"
for script in preinst postinst prerm postrm; do
  ! grep -q " $script" "$tmp/info" || fail "the package runs $script at install time"
done
dpkg-deb -x "$deb" "$tmp/deb"
grep -qx "ExecStart=/usr/bin/kolt-apply" "$tmp/deb/usr/lib/systemd/system/kolt-apply@.service" ||
  fail "the package's service does not start /usr/bin/kolt-apply"
[ "$("$tmp/deb/usr/bin/kolt-apply" --version)" = "kolt-apply 1.0.0" ] || fail "the packaged kolt-apply"
echo "test-install: the installed tree and $(basename "$deb") are as they should be"
