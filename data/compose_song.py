#!/usr/bin/env python3
"""Writes data/song.mid, the score of the piece: a Standard MIDI File, format 1, one track per
channel after a conductor track. Python 3, standard library only; the output is deterministic.

Form (bars of 4/4 at 128 ticks per beat): intro 0-15, build 16-31, theme 32-63, breakdown
64-79, second build 80-87, return 88-119, outro 120-130. A minor.

Channels: 0 pad, 1 bass, 2 arpeggio, 3 lead, 4 stabs (a bell in the breakdown), 5 air pad,
6 keys, 9 kick, 10 snare, 11 closed hat, 12 open hat, 13 toms, 14 crash.
The oscillators sound an octave below the usual MIDI pitch, so parts are written at concert
pitch and raised by 12 here.
"""
import os
import struct
import sys

TPB = 128                 # ticks per beat
BAR = 4 * TPB
TEMPO = 371519            # microseconds per beat
BARS = 131
END = BARS * BAR + 228    # song length in ticks, with the last ring-out
OCTAVE_UP = 12
LAID_BACK = 3             # ticks the backbeat snare sits behind the kick
MIX = 0.77                # scales every channel level: the master has no limiter to catch peaks

# Program numbers in data/song_bank.toml.
PAD, BASS, ARP, LEAD, STABS, AIR, KEYS, KICK, SNARE, HAT, OPENHAT, TOMS, CRASH, BELL, SOFT_ARP, LOFI_STABS = range(16)

NOTE = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def pitch(name):
    """'A4' / 'C#5' / 'Bb3' at concert pitch, raised an octave for the oscillators."""
    base = NOTE[name[0]]
    rest = name[1:]
    if rest[0] == '#':
        base += 1
        rest = rest[1:]
    elif rest[0] == 'b':
        base -= 1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + base + OCTAVE_UP


class Track:
    def __init__(self, channel):
        self.channel = channel
        self.events = []      # (tick, order, bytes); order puts note-offs before note-ons
        self.serial = 0

    def add(self, tick, data, order=1):
        self.events.append((tick, order, self.serial, bytes(data)))
        self.serial += 1

    def note(self, start, length, key, velocity):
        key = pitch(key) if isinstance(key, str) else key
        self.add(start, [0x90 | self.channel, key, velocity])
        self.add(start + length, [0x80 | self.channel, key, 0], order=0)

    def program(self, tick, number):
        self.add(tick, [0xC0 | self.channel, number], order=-1)

    def volume(self, tick, value):
        self.add(tick, [0xB0 | self.channel, 7, min(127, round(value * MIX))], order=-1)

    def ramp(self, start, end, first, last, steps):
        for k in range(steps + 1):
            self.volume(start + (end - start) * k // steps, round(first + (last - first) * k / steps))

    def chunk(self):
        body = bytearray()
        now = 0
        status = 0
        for tick, _, _, data in sorted(self.events, key=lambda e: (e[0], e[1], e[2])):
            body += varlen(tick - now)
            now = tick
            if data[0] == status:
                body += data[1:]          # running status
            else:
                body += data
                status = data[0]
        body += varlen(END - now) + b'\xff\x2f\x00'
        return b'MTrk' + struct.pack('>I', len(body)) + bytes(body)


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def conductor():
    body = varlen(0) + b'\xff\x51\x03' + TEMPO.to_bytes(3, 'big')
    body += varlen(0) + b'\xff\x58\x04' + bytes([4, 2, 24, 8])
    body += varlen(END) + b'\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(body)) + body


def at(bar, beat=0.0):
    return bar * BAR + round(beat * TPB)


# Harmony: one chord per bar in the theme, two bars per chord in the breakdown.
CHORDS = {
    'Am': ['A3', 'C4', 'E4'], 'F': ['F3', 'A3', 'C4'], 'C': ['G3', 'C4', 'E4'], 'G': ['G3', 'B3', 'D4'],
    'Dm': ['A3', 'D4', 'F4'], 'E': ['G#3', 'B3', 'E4'],
}
ROOT = {'Am': 'A1', 'F': 'F1', 'C': 'C2', 'G': 'G1', 'Dm': 'D2', 'E': 'E1'}
LOOP = ['Am', 'F', 'C', 'G']
BREAK = ['Dm', 'Dm', 'Am', 'Am', 'F', 'F', 'E', 'E']


def chord_of(bar):
    if 64 <= bar < 80:
        return BREAK[(bar - 64) % 8]
    if 80 <= bar < 88:
        return ['F', 'G', 'E', 'E'][(bar - 80) // 2]
    return LOOP[bar % 4]


def transpose(name, semitones):
    return pitch(name) + semitones


# The theme, 8 bars: (beat from the phrase start, beats, note).
THEME = [
    (0, 2, 'E5'), (2, 1, 'D5'), (3, 1, 'C5'),
    (4, 3, 'A4'), (7, 1, 'C5'),
    (8, 2, 'G4'), (10, 2, 'E5'),
    (12, 4, 'D5'),
    (16, 1, 'E5'), (17, 1, 'A5'), (18, 1, 'G5'), (19, 1, 'E5'),
    (20, 2, 'F5'), (22, 1, 'E5'), (23, 1, 'C5'),
    (24, 1.5, 'D5'), (25.5, 0.5, 'E5'), (26, 2, 'G5'),
    (28, 2, 'B4'), (30, 2, 'D5'),
]
# The answer: the same opening, then down to the tonic.
ANSWER = THEME[:10] + [
    (20, 2, 'F5'), (22, 1, 'E5'), (23, 1, 'D5'),
    (24, 2, 'C5'), (26, 1, 'B4'), (27, 1, 'G4'),
    (28, 4, 'A4'),
]


def play_phrase(track, bar, phrase, velocity, shift=0, legato=0.92):
    for beat, length, key in phrase:
        accent = 8 if beat % 4 == 0 else 0
        track.note(at(bar, beat), round(length * TPB * legato), transpose(key, shift), min(127, velocity + accent))


def compose():
    t = {c: Track(c) for c in (0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14)}

    # Sound selection at time 0; the arpeggio and the stabs pass through a second program.
    for channel, program in [(0, PAD), (1, BASS), (3, LEAD), (5, AIR), (6, KEYS), (9, KICK), (10, SNARE),
                             (11, HAT), (12, OPENHAT), (13, TOMS), (14, CRASH)]:
        t[channel].program(0, program)
    # The arpeggio softens in the breakdown; the stabs start lo-fi, fill out, and become a bell.
    t[2].program(0, SOFT_ARP)
    t[2].program(0, ARP)
    t[2].program(at(72), SOFT_ARP)
    t[2].program(at(88), ARP)
    t[4].program(0, STABS)
    t[4].program(0, LOFI_STABS)
    t[4].program(at(48), STABS)
    t[4].program(at(64), BELL)
    t[4].program(at(88), STABS)

    # Channel levels (controller 7) at time 0, then the fades.
    levels = {0: 30, 1: 96, 2: 20, 3: 112, 4: 90, 5: 64, 6: 120, 9: 120, 10: 104, 11: 48, 12: 41, 13: 56, 14: 56}
    for channel, value in levels.items():
        t[channel].volume(0, value)
    t[0].ramp(at(0), at(8), 30, 84, 27)              # the pad fades in
    t[2].ramp(at(4), at(16), 20, 40, 20)             # the arpeggio opens up
    t[0].ramp(at(120), at(130, 2), 84, 22, 31)       # and both fade in the outro
    t[2].ramp(at(120), at(128), 40, 12, 14)
    t[5].ramp(at(64), at(68), 24, 64, 20)
    t[3].volume(at(64), 78)                          # the lead steps back in the breakdown
    t[3].volume(at(88), 116)

    # Pad: sustained chords everywhere but the second build, where it swells in halves.
    for bar in range(0, 131):
        if 80 <= bar < 88:
            for half in (0, 2):
                for k, key in enumerate(CHORDS[chord_of(bar)]):
                    t[0].note(at(bar, half), 2 * TPB - 8, key, 70 + 6 * half + 4 * k)
            continue
        chord = chord_of(bar)
        if 64 <= bar < 80 and bar % 2:
            continue                                 # two-bar chords in the breakdown
        length = (2 * BAR if 64 <= bar < 80 else BAR) - 16
        if bar == 130:
            length = END - at(130) - 40
        for k, key in enumerate(CHORDS[chord]):
            t[0].note(at(bar), length, key, 88 + 5 * k)

    # Bass: eighth notes from the build on, an octave jump on the off-beats.
    for bar in list(range(16, 64)) + list(range(88, 124)):
        root = ROOT[chord_of(bar)]
        for step in range(8):
            if bar < 24 and step % 2:
                continue                             # quarter notes while it builds
            key = transpose(root, 12 if step in (3, 7) else 0)
            velocity = 112 if step % 2 == 0 else 92
            t[1].note(at(bar, step / 2), 52, key, velocity)
    for bar in range(80, 88):                        # long notes under the second build
        t[1].note(at(bar), BAR - 32, transpose(ROOT[chord_of(bar)], 0), 100)
    for bar in range(64, 80, 2):                     # and a soft pulse in the breakdown
        t[1].note(at(bar), 2 * BAR - 64, transpose(ROOT[chord_of(bar)], 12), 70)

    # Arpeggio: sixteenths over the chord, up two octaves and back.
    for bar in list(range(2, 64)) + list(range(72, 128)):
        tones = [pitch(k) + 12 for k in CHORDS[chord_of(bar)]]
        pattern = tones + [n + 12 for n in tones] + [tones[2] + 24] + [n + 12 for n in reversed(tones)][:1]
        for step in range(16):
            if bar < 8 and step % 2:
                continue                             # eighths in the first bars
            key = pattern[step % len(pattern)]
            velocity = 96 if step % 4 == 0 else 72 + (step * 5) % 16
            t[2].note(at(bar, step / 4), 26, key, velocity)

    # Lead: theme and answer in the theme section, an octave up in the return.
    for start, phrase in ((32, THEME), (40, ANSWER), (48, THEME), (56, ANSWER)):
        play_phrase(t[3], start, phrase, 96)
    for start, phrase in ((88, THEME), (96, ANSWER), (104, THEME), (112, ANSWER)):
        play_phrase(t[3], start, phrase, 100, shift=12 if start >= 104 else 0)
    # In the breakdown the lead plays the opening alone, slow and quiet.
    for beat, length, key in THEME[:8]:
        t[3].note(at(66) + 2 * round(beat * TPB), 2 * round(length * TPB) - 24, pitch(key), 80)

    # Stabs: off-beat chords in the theme and the return; the bell in the breakdown.
    for bar in list(range(24, 64)) + list(range(88, 120)):
        for beat in (0.5, 1.5, 2.5, 3.5) if bar >= 48 else (1.5, 3.5):
            for key in CHORDS[chord_of(bar)]:
                t[4].note(at(bar, beat), 40, transpose(key, 12), 96 if beat in (1.5, 3.5) else 80)
    for bar in range(64, 80):
        bell = [(0, 'E5'), (1.5, 'A5'), (3, 'C6')] if bar % 2 == 0 else [(0.5, 'B5'), (2, 'E5')]
        for beat, key in bell:
            t[4].note(at(bar, beat), 3 * TPB, key, 90)

    # Air pad: the breakdown, the second build and the outro, root and fifth.
    for bar in list(range(64, 88, 2)) + list(range(120, 130, 2)):
        root = ROOT[chord_of(bar)]
        for k, shift in enumerate((24, 31)):
            t[5].note(at(bar), 2 * BAR - 24, transpose(root, shift), 80 - 8 * k)

    # Keys: broken chords in the breakdown, held off-beat voicings in the return.
    for bar in range(64, 88):
        tones = CHORDS[chord_of(bar)]
        for step, k in enumerate([0, 1, 2, 1, 2, 0, 1, 2]):
            t[6].note(at(bar, step / 2), 60, transpose(tones[k], 12 + (12 if step >= 4 else 0)), 76 + 4 * (step % 2))
    for bar in range(104, 120):
        for key in CHORDS[chord_of(bar)]:
            t[6].note(at(bar, 1), 2 * TPB, transpose(key, 24), 70)

    # Drums. Kick: half time in the build, four to the floor in the theme and the return.
    def full_groove(bar):
        return 32 <= bar < 64 or 88 <= bar < 120

    def kick_beats(bar):
        if 64 <= bar < 80:
            return ()                                # no kick in the breakdown
        if bar < 24 or 80 <= bar < 84 or bar >= 120:
            return (0, 2)
        return (0, 1, 2, 3)

    for bar in range(16, 124):
        for beat in kick_beats(bar):
            t[9].note(at(bar, beat), 40, 'C2', 124 if beat == 0 else 112)
        if full_groove(bar) and bar % 8 == 7:
            t[9].note(at(bar, 3.5), 30, 'C2', 96)

    # Snare on two and four, a roll through the end of each build.
    for bar in range(24, 124):
        if 64 <= bar < 80:
            continue
        if bar in (30, 31) or 84 <= bar < 88:
            # The roll doubles its speed halfway and grows louder to the downbeat.
            steps = 8 if bar in (30, 84, 85) else 16
            first, length = (30, 2) if bar < 32 else (84, 4)
            for s in range(steps):
                rise = min(1.0, (bar - first + s / steps) / length)
                t[10].note(at(bar, 4 * s / steps), 20, 'D3', int(60 + 60 * rise))
            continue
        if bar >= 80:
            continue
        for beat in (1, 3):
            t[10].note(at(bar, beat) + LAID_BACK, 40, 'D3', 110)
        if full_groove(bar) and bar % 4 == 3:
            t[10].note(at(bar, 3.75), 20, 'D3', 70)

    # Closed hat: eighths from bar 8, sixteenths in the full groove; off-beat open hat.
    for bar in range(8, 128):
        if 64 <= bar < 72:
            continue
        steps = 16 if full_groove(bar) else 8
        for s in range(steps):
            if not full_groove(bar) and bar < 16 and s % 2 == 0:
                continue                             # only the off-beats in the intro
            velocity = 90 if s % (steps // 4) == steps // 8 else 62 + (s * 7) % 20
            t[11].note(at(bar, 4 * s / steps), 12, 'F#4', velocity)
        if full_groove(bar) or 80 <= bar < 88:
            for beat in (0.5, 1.5, 2.5, 3.5):
                if beat in (1.5, 3.5) or bar >= 88:
                    t[12].note(at(bar, beat), 48, 'A#4', 80)
    # A shaker pulse of open hats in the second half of the breakdown.
    for bar in range(72, 80):
        for s in range(8):
            t[12].note(at(bar, s / 2), 24, 'A#4', 50 + 10 * (s % 2))

    # Toms: fills into the theme, the breakdown, the return and the outro.
    for fill_bar in (31, 47, 63, 87, 103, 119):
        for s, key in enumerate(['A3', 'A3', 'E3', 'E3', 'C3', 'C3', 'A2', 'A2']):
            if fill_bar in (31, 87) and s < 4:
                continue
            t[13].note(at(fill_bar, 2 + s / 4), 28, key, 96 + 3 * s)
    for bar in range(72, 80):                        # a low pulse in the breakdown
        t[13].note(at(bar, 0), 60, 'A2', 84)
        t[13].note(at(bar, 2.75), 40, 'E3', 70)

    # Crash at the start of each section.
    for bar in (16, 24, 32, 40, 48, 56, 64, 88, 96, 104, 112, 120):
        t[14].note(at(bar), 2 * TPB, 'C#5', 110 if bar % 16 == 0 else 90)
    t[14].note(at(130), 2 * TPB, 'C#5', 90)

    header = b'MThd' + struct.pack('>IHHH', 6, 1, 1 + len(t), TPB)
    return header + conductor() + b''.join(t[c].chunk() for c in sorted(t))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'song.mid')
    with open(out, 'wb') as f:
        f.write(compose())


if __name__ == '__main__':
    main()
