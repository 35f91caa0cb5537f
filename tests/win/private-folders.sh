#!/usr/bin/env bash
# Makes the shell folders of a Wine prefix real folders inside it. A new
# prefix links the user's Desktop, Documents, Downloads, Music, Pictures and
# Videos to the Unix home folder, so what the agent saves there (uploads)
# would land in $HOME and its file listings would offer the home folder's
# files (.ssh and the like) for download.
#   tests/win/private-folders.sh [PREFIX]     (default: $WINEPREFIX)
set -euo pipefail
prefix=${1:-${WINEPREFIX:?no prefix given}}
for user in "$prefix"/drive_c/users/*/; do
  for link in "$user"*; do
    [ -L "$link" ] || continue
    rm "$link"
    mkdir "$link"
  done
done
