#!/usr/bin/env bash
# Generates the demo library that the stand-in media server serves
# (tools/devserver --demo): short AV1+Opus clips in Matroska and MP4, AVIF
# posters and thumbnails (BT.709, limited range), WebVTT subtitles, and Ogg Opus
# tracks of spoken words with LRC lyrics and per-word start times.
# Idempotent: does nothing when the stamp in the output folder matches VERSION.
set -euo pipefail

VERSION="demo-media 3"
deps=${ZUVFE_DEPS:-$HOME/.cache/zuvfe}
out="$deps/demo-media"
stamp="$out/.stamp"
if [ -f "$stamp" ] && [ "$(<"$stamp")" = "$VERSION" ]; then
  exit 0
fi

for tool in ffmpeg avifenc espeak-ng sox soxi opusenc; do
  command -v "$tool" >/dev/null || { echo "50-demo-media: $tool is missing" >&2; exit 1; }
done
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$font" ] || { echo "50-demo-media: $font is missing (fonts-dejavu-core)" >&2; exit 1; }

# Files made, of all the library's: movies and episodes have a clip, subtitles
# and a picture each, spoken tracks their sound, lyrics and word times.
movies=3 episodes=3 spoken=3 tones=2
total=$((3 * movies + 1 + 3 * episodes + 1 + 3 * spoken + 1 + tones))
made=0
progress() {  # progress <file>...: those files are done
  local f
  for f in "$@"; do
    made=$((made + 1))
    printf '[%d/%d files] %s\n' "$made" "$total" "${f#"$tmp_out"/}"
  done
}

printf 'bootstrap: generating the demo library in %s (%d files)\n' "$out" "$total" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tmp_out="$out.partial"
rm -rf "$tmp_out"
mkdir -p "$tmp_out"

ff() { SVT_LOG=1 ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# poster <title> <colour0> <colour1> <w> <h> <out.avif>
poster() {
  local title=$1 c0=$2 c1=$3 w=$4 h=$5 dst=$6
  printf '%s' "$title" >"$work/label.txt"
  ff -f lavfi -i "gradients=s=${w}x${h}:c0=${c0}:c1=${c1}:x0=0:y0=0:x1=${w}:y1=${h}:d=1" \
     -vf "drawtext=fontfile=$font:textfile=$work/label.txt:fontcolor=white:fontsize=$((w / 10)):x=(w-text_w)/2:y=(h-text_h)/2:box=1:boxcolor=black@0.45:boxborderw=6" \
     -frames:v 1 "$work/poster.png"
  avifenc -s 10 -j 2 --min 24 --max 40 -y 420 -r limited --cicp 1/1/1 "$work/poster.png" "$dst" >/dev/null
}

# clip <title> <hue> <tone Hz> <seconds> <out.mkv|out.mp4>
clip() {
  local title=$1 hue=$2 tone=$3 secs=$4 dst=$5
  printf '%s' "$title" >"$work/label.txt"
  ff -f lavfi -i "testsrc2=s=320x180:r=24:d=$secs" \
     -f lavfi -i "sine=f=$tone:sample_rate=48000:d=$secs" \
     -vf "hue=h=$hue,drawtext=fontfile=$font:textfile=$work/label.txt:fontcolor=white:fontsize=18:x=8:y=h-28:box=1:boxcolor=black@0.5,format=yuv420p" \
     -c:v libsvtav1 -preset 12 -crf 50 -g 24 -svtav1-params tune=0 \
     -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv \
     -c:a libopus -b:a 48k -ac 2 -shortest "$dst"
}

vtt() {  # vtt <title> <out.vtt>
  cat >"$2" <<EOF
WEBVTT

00:00:00.200 --> 00:00:01.400
$1

00:00:01.600 --> 00:00:02.800
<i>A short demo clip.</i>
EOF
}

# --- movies -------------------------------------------------------------------
movie() {  # movie <folder> <container> <hue> <tone> <seconds> <c0> <c1>
  local folder=$1 ext=$2 d="$tmp_out/movies/$1"
  mkdir -p "$d"
  clip "$folder" "$3" "$4" "$5" "$d/$folder.$ext"
  vtt "$folder" "$d/$folder.en.vtt"
  poster "${folder% (*}" "$6" "$7" 240 360 "$d/poster.avif"
  progress "$d/$folder.$ext" "$d/$folder.en.vtt" "$d/poster.avif"
}
movie "Harbor Lights (2019)" mkv 0 440 3 0x1d3557 0x457b9d
movie "Up & Away (2020)" mp4 90 523 2 0x6a4c93 0xf72585
movie "Amélie Street (2001)" mkv 200 330 4 0x2a9d8f 0xe9c46a

# --- one show, two seasons -------------------------------------------------------
show="Night Shift"
mkdir -p "$tmp_out/shows/$show"
poster "$show" 0x0b132b 0x5bc0be 240 360 "$tmp_out/shows/$show/poster.avif"
progress "$tmp_out/shows/$show/poster.avif"
for se in S01E01 S01E02 S02E01; do
  d="$tmp_out/shows/$show/$se"
  mkdir -p "$d"
  case $se in S01E01) hue=30 ;; S01E02) hue=150 ;; *) hue=270 ;; esac
  clip "$show $se" "$hue" 392 2 "$d/$show $se.mkv"
  vtt "$show $se" "$d/$show $se.en.vtt"
  poster "$se" 0x3a506b 0x1c2541 320 180 "$d/thumb.avif"
  progress "$d/$show $se.mkv" "$d/$show $se.en.vtt" "$d/thumb.avif"
done

# --- music: spoken lines, one word at a time so that word starts are exact -------
speak_track() {  # speak_track <dir> <stem> <voice> <line>...
  local dir=$1 stem=$2 voice=$3; shift 3
  local t=0.5 parts=() lrc="" words_json="[" first_line=1 n=0
  sox -V1 -n -r 22050 -c 1 -b 16 "$work/lead.wav" trim 0 0.5
  sox -V1 -n -r 22050 -c 1 -b 16 "$work/gap.wav" trim 0 0.12
  sox -V1 -n -r 22050 -c 1 -b 16 "$work/pause.wav" trim 0 0.6
  parts+=("$work/lead.wav")
  for line in "$@"; do
    local ms line_ms times="" first_word=1
    line_ms=$(awk -v t="$t" 'BEGIN { printf "%d", t * 1000 + 0.5 }')
    lrc+=$(awk -v ms="$line_ms" -v text="$line" 'BEGIN { printf "[%02d:%05.2f]%s", int(ms / 60000), (ms % 60000) / 1000, text }')$'\n'
    for word in $line; do
      n=$((n + 1))
      espeak-ng -v "$voice" -s 150 -w "$work/w$n.raw.wav" "$word"
      sox -V1 "$work/w$n.raw.wav" -r 22050 -c 1 -b 16 "$work/w$n.wav" silence 1 0.02 1% reverse silence 1 0.02 1% reverse
      ms=$(awk -v t="$t" 'BEGIN { printf "%d", t * 1000 + 0.5 }')
      [ $first_word -eq 1 ] || times+=","
      times+="$ms"; first_word=0
      parts+=("$work/w$n.wav" "$work/gap.wav")
      t=$(awk -v t="$t" -v d="$(soxi -D "$work/w$n.wav")" 'BEGIN { printf "%.6f", t + d + 0.12 }')
    done
    parts+=("$work/pause.wav")
    t=$(awk -v t="$t" 'BEGIN { printf "%.6f", t + 0.6 }')
    [ $first_line -eq 1 ] || words_json+=","
    words_json+="[$times]"; first_line=0
  done
  sox -V1 "${parts[@]}" "$work/track.wav"
  opusenc --quiet --bitrate 32 --title "$stem" "$work/track.wav" "$dir/$stem.ogg"
  printf '%s' "$lrc" >"$dir/$stem.lrc"
  printf '%s]\n' "$words_json" >"$dir/$stem.words.json"
  progress "$dir/$stem.ogg" "$dir/$stem.lrc" "$dir/$stem.words.json"
}

album="$tmp_out/music/The Test Voices/Spoken Words (2022)"
mkdir -p "$album"
poster "Spoken Words" 0x8d0801 0xf4d58d 300 300 "$album/cover.avif"
progress "$album/cover.avif"
speak_track "$album" "01 First Light" en-us \
  "first light on the water" "the harbor wakes up slowly" "gulls are calling out"
speak_track "$album" "02 Counting Home" en-gb \
  "one two three four" "five six seven eight" "we are counting home"
speak_track "$album" "03 Last Train" en-us \
  "the last train leaves at midnight" "nobody waits on the platform"

album2="$tmp_out/music/Signal Choir/Tones (2018)"
mkdir -p "$album2"
poster "Tones" 0x264653 0x2a9d8f 300 300 "$album2/cover.avif"
progress "$album2/cover.avif"
sox -V1 -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 3 sine 220 sine 330 fade 0.1 3 0.3 vol 0.5
opusenc --quiet --bitrate 48 --title "Low Hum" "$work/tone.wav" "$album2/01 Low Hum.ogg"
sox -V1 -n -r 48000 -c 2 -b 16 "$work/tone2.wav" synth 2.5 triangle 440-660 fade 0.1 2.5 0.3
opusenc --quiet --bitrate 48 --title "Rising" "$work/tone2.wav" "$album2/02 Rising.ogg"
progress "$album2/01 Low Hum.ogg" "$album2/02 Rising.ogg"
[ "$made" -eq "$total" ] || { echo "50-demo-media: made $made files of $total" >&2; exit 1; }

printf '%s\n' "$VERSION" >"$tmp_out/.stamp.tmp"
mv "$tmp_out/.stamp.tmp" "$tmp_out/.stamp"
rm -rf "$out"
mv "$tmp_out" "$out"
