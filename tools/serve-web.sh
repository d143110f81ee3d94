#!/usr/bin/env bash
# make serve-web: the page and the board's receiver under Debian's lighttpd
# on 127.0.0.1, with the installed configuration's rules, for a first try
# and for the tests. Applications land in DIR. Ctrl-C (or SIGTERM) ends it.
# usage: serve-web.sh PAGE_DIR PROGRAM PORT DIR
set -euo pipefail
page=$(realpath "$1")
program=$(realpath "$2")
port=$3
dir=$4
here=$(dirname "$(realpath "$0")")
rules=$here/../host/web/serve/lighttpd.conf
[ -f "$page/index.html" ] || { echo "serve-web: no page in $page (make web)" >&2; exit 2; }
mkdir -p "$dir"
dir=$(realpath "$dir")
state=$(mktemp -d "${TMPDIR:-/tmp}/kolt-serve-web.XXXXXX")
trap 'rm -rf "$state"' EXIT
# The receiver in the applications' directory; its path quoted for the shell.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
printf '#!/bin/sh\ncd %s || exit 1\nexec %s\n' "$(q "$dir")" "$(q "$program")" >"$state/kolt-apply.cgi"
chmod +x "$state/kolt-apply.cgi"
cp "$here/../host/web/serve/board.json" "$state/board.json"
sed -e "s|^var.kolt_page = .*|var.kolt_page = \"$page\"|" \
    -e "s|^var.kolt_cgi = .*|var.kolt_cgi = \"$state/kolt-apply.cgi\"|" \
    -e "s|^var.kolt_board = .*|var.kolt_board = \"$state/board.json\"|" "$rules" >"$state/kolt-apply.conf"
# What a distribution's lighttpd.conf would say, then the installed rules.
cat >"$state/lighttpd.conf" <<CONF
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "/dev/stderr"
server.document-root = "$page"
mimetype.assign = (".html" => "text/html; charset=utf-8", ".js" => "text/javascript; charset=utf-8",
                   ".wasm" => "application/wasm", ".json" => "application/json")
deflate.cache-dir = "$state/deflate"
include "$state/kolt-apply.conf"
CONF
mkdir "$state/deflate"
echo "serve-web: http://127.0.0.1:$port/ (applications in $dir; Ctrl-C ends)"
lighttpd -tt -f "$state/lighttpd.conf" >/dev/null
# In the foreground, so that this script's end (and its tidying) follows lighttpd's.
lighttpd -D -f "$state/lighttpd.conf" &
server=$!
trap 'kill -TERM $server 2>/dev/null; wait $server; rm -rf "$state"' EXIT
trap 'exit 0' INT TERM
wait $server
