#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/. Seeds named
# "regress-*" are inputs that once found a fault; they are kept as they are.
# Needs python3 (ZIP seeds) and ffmpeg (media seeds).
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus

seed() {   # seed <target> <name> <text>
  mkdir -p "$corpus/$1"
  printf '%s' "$3" > "$corpus/$1/$2"
}

# The JSON dialect: the special reals, nesting, escapes, repeated keys, UTF-8.
seed json_dialect object '{"a": 1, "b": [true, false, null], "c": {"d": "e"}}'
seed json_dialect reals '[0.0, 2.5, 1e-05, 1e+16, -0.0, NaN, Infinity, -Infinity, 1.7976931348623157e308, 5e-324]'
seed json_dialect integers '[0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616]'
seed json_dialect escapes '"\u00e9\ud83c\udfb5\n\t\\\"\/ 日本語"'
seed json_dialect repeated_keys '{"k": 1, "x": 2, "k": 3}'
seed json_dialect nested '[[[[[[[[[[{"a": [[[[]]]]}]]]]]]]]]]'

# Settings files.
seed app_settings defaults '{"append_to_timeline_end": false, "timeline_target_input_mode": "dialog", "theme_mode": "light"}'
seed app_settings odd_values '{"append_to_timeline_end": [0], "timeline_target_input_mode": "inline", "theme_mode": 3}'
seed app_settings dark '{"theme_mode": "dark", "append_to_timeline_end": "yes"}'
seed app_settings not_object '[1, 2]'

# Catalogue files.
seed catalogue small '{"ja": {"app_title": "Marivell {}", "unknown_key": "x"}, "en": {"app_title": "y"}}'
seed catalogue braces '{"ja": {"app_title": "{{}} {0} { } {}{}"}}'
seed catalogue wrong_member '{"ja": ["app_title"]}'
seed catalogue bom $'\xef\xbb\xbf{"ja": {}}'

# Project files: a full one, an old partial one and odd values.
full_project='{
  "name": "show",
  "loaded_files": ["/media/a.wav", "/media/b.mp3", ""],
  "media_names": {"/media/a.wav": "Opening"},
  "timeline": [
    {"id": 1, "type": "media", "path": "/media/a.wav", "fade_in": 0.5, "fade_out": "1.5", "volume": 80, "effect": "none"},
    {"id": 1, "type": "loop", "target_id": 1, "count": 2},
    {"id": 7, "type": "wait", "seconds": 3.0},
    {"type": "jump", "target_id": 99},
    {"type": "media", "path": "/media/b.mp3", "fade_in": NaN, "volume": -5}
  ],
  "pon_buttons": [{"type": "file", "path": "/media/b.mp3", "label": "Bell"}, {"type": "none"}],
  "master_volume": 150,
  "timeline_locked": true
}'
seed project_payload full "$full_project"
seed project_payload partial '{"loaded_files": ["a.wav"], "timeline": [{"path": "a.wav"}]}'
seed project_payload odd '{"timeline": [1, "x", null, {"type": 5}], "pon_buttons": {"a": 1}, "master_volume": "loud", "timeline_locked": "yes"}'
seed project_payload empty '{}'

# Bundles: a project with its media, entries in sub-folders, and unsafe entry names.
mkdir -p "$corpus/bundle_open"
FULL_PROJECT="$full_project" python3 - "$corpus/bundle_open" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
project = os.environ["FULL_PROJECT"].replace("/media/", "media/")
def bundle(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
bundle("bundle", [("project.mvprj", project), ("media/a.wav", b"RIFF0000WAVE"), ("media/b.mp3", b"ID3")])
bundle("stored", [("show/other.mvprj", '{"loaded_files": ["../x.wav"]}'), ("show/", b"")], zipfile.ZIP_STORED)
bundle("unsafe", [("../outside.mvprj", "{}"), ("/abs.wav", b"x"), ("C:/drive.wav", b"x")])
bundle("two_projects", [("b.mvprj", "{}"), ("a/PROJECT.MVPRJ", '{"timeline": []}'), ("project.mvprj", "[]")])
PY

# Media: tiny clips in the formats a library holds (mono, low rate, 50 ms).
mkdir -p "$corpus/audio_meter_decoder"
for format in wav mp3 flac ogg m4a; do
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.05" \
    -ac 1 -flags +bitexact -fflags +bitexact -map_metadata -1 "$corpus/audio_meter_decoder/sine.$format"
done
ffmpeg -v error -y -f lavfi -i "anullsrc=r=8000:cl=stereo" -t 0.05 -c:a pcm_f32le -flags +bitexact -fflags +bitexact \
  "$corpus/audio_meter_decoder/silence_float.wav"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.05" \
  -f lavfi -i "color=c=black:s=16x16:d=0.05" -shortest -c:v mpeg4 -ac 1 -flags +bitexact -fflags +bitexact \
  "$corpus/audio_meter_decoder/video.mp4"

# The built-in engine's decode: the shapes that once kept a voice off the air or silent
# (frames larger than its ring, 8-bit and µ-law PCM without a channel mask, 32 channels
# without a mask, a stream changing its rate part way), small enough to mutate.
mkdir -p "$corpus/direct_decoder"
tone() {   # tone <rate> <channels> <file> <options...>
  local rate=$1 channels=$2 file=$3 wave='0.5*sin(2*PI*100*t)' expressions
  shift 3
  expressions=$wave
  for ((c = 1; c < channels; c++)); do expressions="$expressions|$wave"; done
  ffmpeg -v error -y -f lavfi -i "aevalsrc=$expressions:s=$rate:d=0.05" -flags +bitexact -fflags +bitexact \
    -map_metadata -1 "$@" "$corpus/direct_decoder/$file"
}
tone 8000 1 mulaw.wav -c:a pcm_mulaw
tone 8000 1 u8.wav -c:a pcm_u8
tone 1000 1 s16_1k.wav -c:a pcm_s16le
tone 8000 1 g726.wav -c:a adpcm_g726
tone 44100 1 flac_long_block.flac -c:a flac -frame_size 16384
tone 8000 32 ch32.wav -c:a pcm_s16le
tone 44100 1 first.mp3 -write_xing 0 -id3v2_version 0
tone 22050 2 second.mp3 -write_xing 0 -id3v2_version 0
cat "$corpus/direct_decoder/first.mp3" "$corpus/direct_decoder/second.mp3" > "$corpus/direct_decoder/rate_change.mp3"
rm "$corpus/direct_decoder/first.mp3" "$corpus/direct_decoder/second.mp3"
cp "$corpus/audio_meter_decoder/sine.ogg" "$corpus/audio_meter_decoder/video.mp4" "$corpus/direct_decoder/"
# OSC datagrams; the first byte chooses the sender (even: this machine, odd: a stranger).
python3 - "$corpus" <<'PY'
import os, struct, sys
corpus = sys.argv[1]
def text(t):
    b = t.encode() + b"\0"
    return b + b"\0" * ((4 - len(b) % 4) % 4)
def message(path, types="", args=b""):
    return text(path) + text("," + types) + args
seeds = {
    "go": message("/marivell/go"),
    "pon": message("/marivell/pon", "i", struct.pack(">i", 3)),
    "master": message("/marivell/master", "f", struct.pack(">f", 120.0)),
    "jump": message("/marivell/jump", "s", text("00:01:30")),
    "subscribe": message("/marivell/subscribe", "i", struct.pack(">i", 9001)),
    "release": message("/marivell/next", "f", struct.pack(">f", 0.0)),
}
os.makedirs(os.path.join(corpus, "osc_receive"), exist_ok=True)
for name, data in seeds.items():
    open(os.path.join(corpus, "osc_receive", name), "wb").write(b"\0" + data)
open(os.path.join(corpus, "osc_receive", "stranger"), "wb").write(b"\1" + seeds["go"])
PY
