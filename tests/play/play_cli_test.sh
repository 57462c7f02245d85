#!/usr/bin/env bash
# `vexo play` without a screen or sound card: the dummy video driver and the null or WAV-file
# audio device, scripted keys for pause, seek, volume, track switching and quit.
set -u
source "$(dirname "$0")/../support/script_checks.sh" "$1"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

check silent-card 0 "$vexo" encode --test-card 96x64 --frames 45 -o "$dir/card.vx2"
check play-no-sound 0 "$vexo" play "$dir/card.vx2" --no-sound --keys "200:space,400:space,600:right,700:q"
expect_output play-no-sound "frames shown:"
check play-bad-keys 2 "$vexo" play "$dir/card.vx2" --keys "soon:space"
check play-missing 1 "$vexo" play "$dir/missing.vx2" --no-sound
expect_output play-missing "Error opening file."
check play-no-device 1 "$vexo" play "$dir/card.vx2" --audio-device "no device is called this"

# Subtitles over the picture (the dummy video driver draws into memory) and decoding on the
# library's decode threads.
printf '1\r\n00:00:00,100 --> 00:00:00,600\r\nFirst cue\r\n\r\n2\r\n00:00:00,800 --> 00:00:01,200\r\nSecond cue,\r\ntwo lines\r\n\r\n' > "$dir/cues.srt"
check play-subtitles 0 "$vexo" play "$dir/card.vx2" --no-sound --subtitles "$dir/cues.srt"
expect_output play-subtitles "subtitles shown: 2"
check play-subtitles-missing 1 "$vexo" play "$dir/card.vx2" --no-sound --subtitles "$dir/none.srt"
expect_output play-subtitles-missing "Error opening file."
check play-bad-font 1 "$vexo" play "$dir/card.vx2" --no-sound --subtitles "$dir/cues.srt" --font "$dir/none.ttf"
expect_output play-bad-font "cannot read the font"
check play-async 0 "$vexo" play "$dir/card.vx2" --no-sound --async 2
expect_output play-async "frames shown:"
check play-async-range 2 "$vexo" play "$dir/card.vx2" --no-sound --async 8

if command -v python3 >/dev/null; then
  python3 -c "
import wave, struct, math
for name, rate, ch in (('a', 48000, 2), ('b', 22050, 1)):
    w = wave.open('$dir/%s.wav' % name, 'wb'); w.setnchannels(ch); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b''.join(struct.pack('<' + 'h' * ch, *([int(6000 * math.sin(i / 9.0))] * ch)) for i in range(rate * 3)))
    w.close()"
  check sound-card 0 "$vexo" encode --test-card 96x64 --frames 90 --audio "$dir/a.wav" --audio "$dir/b.wav" -o "$dir/av.vx2"
  # Through the null device: pause, resume, seek both ways, louder, the other track, quit.
  check play-null 0 "$vexo" play "$dir/av.vx2" --audio-device "Null Output" \
    --keys "300:space,600:space,800:right,1000:left,1100:up,1200:down,1300:t,1900:l,2000:q"
  expect_output play-null "sound restarts:"
  expect_output play-null "audio/video drift:"
  # Recorded: the whole movie plays to its end and the recording holds its sound.
  check play-record 0 "$vexo" play "$dir/av.vx2" --no-video --record "$dir/rec.wav"
  expect_output play-record "frames shown:   90"
  python3 -c "
import wave, sys
w = wave.open('$dir/rec.wav'); n = w.getnframes(); d = w.readframes(n)
loud = sum(1 for i in range(0, len(d), 4) if abs(int.from_bytes(d[i:i+2], 'little', signed=True)) > 1000)
sys.exit(0 if loud > 2 * 48000 * 0.5 else 1)" || { echo "FAIL play-record: the recording is nearly silent"; failures=$((failures + 1)); }
  # First-generation movies play like second-generation ones, with their sound.
  check gen1-sound-card 0 "$vexo" encode --test-card 96x64 --frames 60 --gen1 --audio "$dir/a.wav" -o "$dir/g1.vxo"
  check play-gen1 0 "$vexo" play "$dir/g1.vxo" --no-video --record "$dir/g1.wav"
  expect_output play-gen1 "frames shown:   60"
fi

finish
