#!/usr/bin/env bash
# The video pipe on the test encoder under Wine, checked by a real decoder:
# ffmpeg gives back every picture exactly as the pipe's converter made it
# (the test encoder is lossless), and the key frames are the first picture
# and the one after the refresh request, as the pipe marked them.
# Needs AV_WIN_BUILD, WINEPREFIX and DISPLAY from tests/win/run-under-wine.
set -euo pipefail
[ -n "${AV_WIN_BUILD:-}" ] && [ -n "${WINEPREFIX:-}" ] || { echo "skipped: run by tests/win/run-under-wine"; exit 77; }
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }
work=$(mktemp -d /tmp/mft-decode.XXXXXX)
trap 'rm -rf "$work"' EXIT

wine "$AV_WIN_BUILD/tests/win/mft_stream.exe" "$(winepath -w "$work")" 40 20
ffmpeg -v error -f h264 -i "$work/stream.h264" -f rawvideo -pix_fmt nv12 "$work/decoded.nv12"
ls -l "$work/ref.nv12" "$work/decoded.nv12"
cmp "$work/ref.nv12" "$work/decoded.nv12"
echo "40 pictures of 328x248 decoded identical to the pipe's NV12"

# The decoder's key frames, the pipe's marks, and where the pipe should put them.
ffprobe -v error -f h264 -show_entries frame=key_frame -of csv=p=0 "$work/stream.h264" >"$work/decoded-keys.txt"
diff <(tr -d '\r' <"$work/keys.txt") "$work/decoded-keys.txt"
expected=$(for n in $(seq 0 39); do if [ "$n" = 0 ] || [ "$n" = 20 ]; then echo 1; else echo 0; fi; done)
diff <(echo "$expected") "$work/decoded-keys.txt"
echo "key frames at pictures 0 and 20 only"
