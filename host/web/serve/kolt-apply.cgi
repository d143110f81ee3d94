#!/bin/sh
# The board's receiver: the program as a CGI program, in the group's
# directory of applications (it saves there and touches nothing else).
cd /srv/kolt/applications || exit 1
exec /usr/local/bin/kolt-apply
