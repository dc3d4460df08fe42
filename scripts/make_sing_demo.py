#!/usr/bin/env python3
"""Build data/sing_demo.img: a short song in which channel 16 sings three lines of lyrics.

A pad and a bass accompany; channel 16 plays a bright pulse-and-saw program that the speech
synthesizer shapes into words. Every syllable of the lyrics starts with "!", so it waits for
its note-on; controller 4 selects each line's text a beat before the line starts (a text
selection restarts the text, which then waits at its first "!"), controller 5 moves the
formant scale. Writes the image format directly: planar, delta-coded event lists.

Usage: scripts/make_sing_demo.py [output.img]
Render with: canto-tool render data/sing_demo.img -o out.wav (add --solo 16 for the voice alone).
"""
import os
import struct
import sys

TICKS_PER_BEAT = 128
TEMPO = 500000          # microseconds per beat: 120 beats per minute
BAR = 4 * TICKS_PER_BEAT

SINGER = 15             # channel index of MIDI channel 16

# One text per line. "!" waits for the next note-on on channel 16, "_" for the next note-off.
LYRICS = [
    "!heh!llow!lih!tel!staa_rx",          # hel-lo lit-tle star
    "!shay!faor!miy!tax!nay_t",           # shine for me to-night
    "!sihng!ahn!tihl!dhax!maor!nihng!kahmz_",   # sing un-til the mor-ning comes
]

# Melody per line: (note, length in beats); one note per "!" of the line's text.
MELODY = [
    [(64, 1), (67, 1), (69, 1), (67, 1), (64, 4)],
    [(62, 1), (64, 1), (65, 1), (64, 1), (62, 4)],
    [(60, 1), (62, 1), (64, 1), (65, 1), (67, 1), (65, 1), (64, 2)],
]
FORMANT_SCALE = [64, 70, 60]     # controller 5 per line (64 = 1.0)

# Chords per bar (pad notes) and bass roots; every line lasts two bars, then a bar of rest.
CHORDS = [[60, 64, 67], [57, 60, 64], [62, 65, 69], [55, 59, 62], [53, 57, 60], [55, 60, 64]]
BASS = [48, 45, 50, 43, 41, 48]


def voice_params(osc, filt, env1, panning=64):
    """59 voice parameter bytes. osc: three (mode, transpose, detune, color, volume);
    filt: (mode, cutoff, resonance) of filter 1; env1: attack, decay, sustain, sustainTime,
    release, amplify."""
    p = [panning, 64]
    for mode, transpose, detune, color, volume in osc:
        p += [mode, 0, transpose, detune, color, volume]
    p += list(filt) + [0, 0, 0]                 # filter 1, filter 2 off
    p += [0, 64]                                # filter 1 only, balance
    p += [0, 0, 0, 0]                           # voice distortion off
    p += list(env1)
    p += [0, 0, 0, 64, 0, 0]                    # envelope 2 unused
    p += [0] * 14                               # both LFOs off
    p += [0]                                    # no key sync
    assert len(p) == 59
    return p


def channel_params(volume, reverb_send):
    p = [volume, reverb_send, 0, 0, 0]          # volume, sends, fx order, no bass boost
    p += [0, 0, 0, 0]                           # channel distortion off
    p += [64, 0, 0, 0, 0, 0, 0]                 # chorus bypassed
    p += [0] * 9                                # compressor off
    assert len(p) == 25
    return p


def program(voice, channel, max_poly, mods):
    data = voice + channel + [max_poly, len(mods)]
    for source, amount, destination in mods:
        data += [source, amount, destination]
    return bytes(data)


VELOCITY_TO_AMPLIFY = (0, 127, 37)   # velocity drives envelope 1's amplify

PROGRAMS = [
    # 0: pad, two detuned saws through a low-pass filter, slow attack.
    program(voice_params([(1, 64, 60, 127, 40), (1, 64, 68, 127, 40), (0, 64, 64, 0, 0)],
                         (1, 84, 20), (40, 50, 100, 64, 60, 0)),
            channel_params(60, 50), 6, [VELOCITY_TO_AMPLIFY]),
    # 1: bass, a triangle an octave down with a short pluck.
    program(voice_params([(1, 52, 64, 64, 90), (3, 64, 64, 0, 30), (0, 64, 64, 0, 0)],
                         (1, 60, 10), (0, 60, 60, 60, 40, 0)),
            channel_params(100, 10), 1, [VELOCITY_TO_AMPLIFY]),
    # 2: singer's source, a narrow pulse and a saw (bright, like a glottal buzz).
    program(voice_params([(2, 64, 64, 24, 100), (1, 64, 66, 127, 70), (0, 64, 64, 0, 0)],
                         (0, 0, 0), (8, 30, 110, 64, 30, 0)),
            channel_params(120, 30), 1, [VELOCITY_TO_AMPLIFY]),
]

# The piece's own master settings: reverb, delay, master cuts, compressor off.
GLOBALS = bytes([42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64])


class Channel:
    def __init__(self):
        self.notes = []          # (time, note, velocity), velocity 0 = off
        self.programs = []       # (time, value)
        self.controllers = [[] for _ in range(7)]

    def note(self, time, note, length, velocity=100):
        self.notes.append((time, note, velocity))
        self.notes.append((time + length, note, 0))


def compose():
    channels = [Channel() for _ in range(16)]
    pad, bass, singer = channels[0], channels[1], channels[SINGER]
    pad.programs.append((0, 0))
    bass.programs.append((0, 1))
    singer.programs.append((0, 2))

    time = BAR                   # one bar of accompaniment first
    chord = 0
    for line, melody in enumerate(MELODY):
        # Select the line's text and formant scale a beat ahead: the text waits at its first "!".
        singer.controllers[3].append((time - TICKS_PER_BEAT, line))
        singer.controllers[4].append((time - TICKS_PER_BEAT, FORMANT_SCALE[line]))
        t = time
        for note, beats in melody:
            length = beats * TICKS_PER_BEAT
            singer.note(t, note, length - 16)
            t += length
        for bar in range(2):
            for n in CHORDS[(chord + bar) % len(CHORDS)]:
                pad.note(time + bar * BAR, n, BAR - 8, 80)
            for beat in range(0, 4, 2):
                bass.note(time + bar * BAR + beat * TICKS_PER_BEAT, BASS[(chord + bar) % len(BASS)],
                          2 * TICKS_PER_BEAT - 16, 100)
        chord += 2
        time += 3 * BAR
    # Before the intro ends, channel 0 also plays the first chord alone.
    for n in CHORDS[0]:
        pad.note(0, n, BAR - 8, 70)
    return channels, time


def planar(events, value_count):
    """Planar delta encoding of (time, value...) events sorted by time."""
    m = len(events)
    planes = [bytearray(m) for _ in range(3 + value_count)]
    last_time = 0
    last_values = [0] * value_count
    for j, event in enumerate(events):
        delta = event[0] - last_time
        assert 0 <= delta <= 0xFFFFFF
        last_time = event[0]
        for p in range(3):
            planes[p][j] = (delta >> (8 * p)) & 0xFF
        for v in range(value_count):
            planes[3 + v][j] = (event[1 + v] - last_values[v]) & 0xFF
            last_values[v] = event[1 + v]
    return b"".join(planes)


def sorted_notes(notes):
    # Offs before ons at the same tick, so a repeated note is released before it restarts.
    return sorted(notes, key=lambda e: (e[0], e[2] != 0))


def image(channels, end_time):
    out = bytearray()
    out += struct.pack("<III", TICKS_PER_BEAT, end_time, 1)
    # One tempo record: delta 0, tempo, 4/4, aux 8 (planar: 3 delta bytes, tempo, 3 meter bytes).
    out += bytes([0, 0, 0]) + struct.pack("<I", TEMPO) + bytes([4, 4, 8])
    for ch in channels:
        if not ch.notes:
            out += struct.pack("<I", 0)
            continue
        notes = sorted_notes(ch.notes)
        out += struct.pack("<I", len(notes)) + planar(notes, 2)
        progs = sorted(ch.programs)
        out += struct.pack("<I", len(progs)) + planar(progs, 1)
        out += struct.pack("<I", 0)                  # no pitch bends
        for events in ch.controllers:
            events = sorted(events, key=lambda e: e[0])
            out += struct.pack("<I", len(events)) + planar(events, 1)
    out += struct.pack("<I", len(GLOBALS)) + GLOBALS
    table = bytearray()
    body = bytearray()
    for p in PROGRAMS:
        table += struct.pack("<I", 4 * len(PROGRAMS) + len(body))
        body += p
    patch_map = bytes(table + body)
    out += struct.pack("<I", len(patch_map)) + patch_map
    texts = [t.encode("ascii") + b"\0" for t in LYRICS]
    header = 4 + 4 * len(texts)
    offsets = []
    position = header
    for t in texts:
        offsets.append(position)
        position += len(t)
    speech = struct.pack("<I", len(texts)) + b"".join(struct.pack("<I", o) for o in offsets) + b"".join(texts)
    assert 1 <= len(speech) < 8192
    out += struct.pack("<I", len(speech)) + speech
    return bytes(out)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "sing_demo.img")
    for text, melody in zip(LYRICS, MELODY):
        assert text.count("!") == len(melody), text
    channels, end_time = compose()
    with open(target, "wb") as f:
        f.write(image(channels, end_time))


if __name__ == "__main__":
    main()
