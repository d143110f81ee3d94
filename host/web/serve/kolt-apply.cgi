#!/bin/sh
# The board's receiver: the program as a CGI program, in the group's
# directory of applications (KOLT_DIR, else /srv/kolt/applications), where
# it saves and touches nothing else. The web server's user must be able to
# write there.
cd "${KOLT_DIR:-/srv/kolt/applications}" || exit 1
exec @KOLT_BINDIR@/kolt-apply
