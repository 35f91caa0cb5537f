#!/bin/sh
# Builds the pion peer offline from Debian's Go packages in /usr/share/gocode.
# Those keep a module such as github.com/pion/webrtc/v3 in a folder without
# its major-version suffix, so a private GOPATH in front of Debian's adds a
# link under the module's own path; nothing is fetched.
#   build-pion.sh SOURCE-DIR OUTPUT WORK-DIR
set -eu
src=$1
out=$2
work=$3
gocode=/usr/share/gocode/src
mkdir -p "$work/gopath/src" "$work/cache"
find "$gocode" -name go.mod -not -path '*/testdata/*' | while read -r mod; do
  dir=$(dirname "$mod")
  path=$(sed -n 's/^module[[:space:]]*"\{0,1\}\([^"[:space:]]*\)"\{0,1\}.*/\1/p' "$mod" | head -n 1)
  [ -n "$path" ] || continue
  [ "$gocode/$path" = "$dir" ] && continue
  [ -e "$gocode/$path" ] && continue
  link=$work/gopath/src/$path
  [ -e "$link" ] && continue
  mkdir -p "$(dirname "$link")"
  ln -s "$dir" "$link"
done
cd "$src"
GO111MODULE=off GOPATH="$work/gopath:/usr/share/gocode" GOCACHE="$work/cache" GOPROXY=off GOFLAGS= \
  go build -o "$out" .
