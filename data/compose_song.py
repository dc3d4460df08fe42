#!/usr/bin/env python3
"""Writes data/song.mid, the score of Luz de Cristal: a Standard MIDI File, format 1, one track
per channel after a conductor track. Python 3, standard library only; the output is
deterministic (the humanising is seeded). `compose_song.py --map` prints the section map.

Form, in A minor, bars of 4/4 at 161.5 beats per minute (one bar is 1.486 s):
  intro      0-7    pad and arpeggio over two-bar chords
  build      8-15   bass, hats and a half-time kick; the lead calls the theme's head
  theme A   16-31   the full groove; theme and answer over i-VI-III-VII, cadence to i
  theme B   32-47   a second tune over VI-VII-v-i, the stabs fill out
  bridge    48-63   the second key area, C major, closing on E through Bb
  breakdown 64-79   no drums: bell, keys, soft arpeggio, the lead slow and quiet
  rise      80-87   the snare rolls up to the climax over F, G and E
  climax    88-119  both themes again, higher and fuller, the loudest part
  outro     120-127 the groove thins out and closes V-i
  last chord 128-130 A minor on the downbeat, then the reverb and the echoes ring out

Channels: 0 pad, 1 bass, 2 arpeggio, 3 lead, 4 stabs (a bell in the breakdown), 5 air pad,
6 keys, 9 kick, 10 snare, 11 closed hat, 12 open hat, 13 toms, 14 crash. The oscillators
sound an octave below the usual MIDI pitch, so parts are written at concert pitch and raised
by 12 here.

docs/song-frequencies.png shows the whole render: `canto-tool render data/song.img --format s16
--seed 1 -o song.wav`, then `sox song.wav -n remix 1,2 spectrogram -x 1000 -y 257 -z 90 -o ...`.
"""
import os
import random
import struct
import sys
from collections import namedtuple

TPB = 128                 # ticks per beat
BAR = 4 * TPB
STEP = TPB // 4           # one sixteenth
TEMPO = 371519            # microseconds per beat
BARS = 131
END = BARS * BAR + 228    # song length in ticks, with the last ring-out
OCTAVE_UP = 12
MIX = 0.72                # scales every channel level: the master has no limiter to catch peaks
SEED = 'luz de cristal'   # seeds the humanising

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


# ---------------------------------------------------------------------------------------------
# Harmony: the pad's close voicing of each chord and the bass root.
CHORDS = {
    'Am': ('A3', 'C4', 'E4'), 'F': ('F3', 'A3', 'C4'), 'C': ('G3', 'C4', 'E4'), 'G': ('G3', 'B3', 'D4'),
    'Dm': ('A3', 'D4', 'F4'), 'E': ('G#3', 'B3', 'E4'), 'Em': ('G3', 'B3', 'E4'), 'Bb': ('F3', 'Bb3', 'D4'),
}
ROOT = {'Am': 'A1', 'F': 'F1', 'C': 'C2', 'G': 'G1', 'Dm': 'D2', 'E': 'E1', 'Em': 'E1', 'Bb': 'Bb1'}

# ---------------------------------------------------------------------------------------------
# The lead's eight-bar blocks: bars split by '|', each note NAME[:beats] (one beat when no
# length is given), 'r' a rest. Every bar holds four beats.
LEAD_BLOCKS = {
    'call': 'r:4 | r:2 E5 D5 | C5:4 | r:4 | r:4 | r:2 E5 D5 | D5:2 B4:2 | G#4:2 B4:2',
    'A1': 'E5:2 D5 C5 | A4:3 C5 | G4:2 E5:2 | D5:4 | E5 A5 G5 E5 | F5:2 E5 C5 | D5:1.5 E5:.5 G5:2 | B4:2 D5:2',
    'A2': 'E5:2 D5 C5 | A4:2 C5 F5 | E5:1.5 D5:.5 C5 G4 | D5:3 B4 | A4 D5 F5 A5 | G#5:2 E5 B4 | D5 C5 B4 G#4 | A4:4',
    'B1': ('C6:1.5 A5:1.5 F5 | D6:1.5 B5:1.5 G5 | E6 D6 B5 G5 | A5:3 r | F5:1.5 A5:1.5 D6 | B5:1.5 G5:1.5 D5 |'
           ' E5 G5 C6 E6 | D6:2 B5 G#5'),
    'B2': ('C6:1.5 A5:1.5 F5 | D6:1.5 B5:1.5 G5 | G5 B5 E6 G6 | E6:2 C6 A5 | F6:1.5 E6:.5 D6 A5 |'
           ' B5:1.5 G#5:.5 E5 D6 | C6 B5 A5 E5 | A5:4'),
    'C1': 'G5:3 E5 | D5:2 G5:2 | C6:3 B5 | G5:4 | A5:2 C6:2 | G5:1.5 E5:1.5 C5 | D5 F5 A5 D6 | B5:4',
    'C2': 'E6:3 D6 | B5:2 D6:2 | C6:1.5 B5:.5 A5 E5 | G5:2 B5:2 | A5 C6 F6 E6 | D6:2 Bb5:2 | B5 G#5 E5 G#5 | B5:4',
    'D1': 'F5:4 | E5:2 D5:2 | E5:4 | C5:2 A4:2 | C5:3 A4 | F5:4 | E5:2 D5:2 | B4:4',
    'D2': 'A5:4 | F5:2 D5:2 | E5:3 C5 | A4:4 | D5:2 F5:2 | Bb5:4 | G#5:2 B5:2 | E5:4',
    'rise': ('C5:2 F5:2 | A5:4 | D5:2 G5:2 | B5:4 | E5 G#5 B5 E6 | G#5 B5 E6 G#6 |'
             ' B5:.5 G#5:.5 E5:.5 G#5:.5 B5:.5 E6:.5 G#6:.5 B6:.5 | E6:4'),
    'A1x': ('E6:2 D6 C6 | A5:3 C6 | G5:2 E6:2 | D6:2 C6:.5 B5:.5 A5:.5 B5:.5 | E6 A6 G6 E6 | F6:2 E6 C6 |'
            ' D6:1.5 E6:.5 G6:2 | B5 C6:.5 D6:.5 E6 D6'),
    'A2x': 'E6:2 D6 C6 | A5:2 C6 F6 | E6:1.5 D6:.5 C6 G5 | D6:3 B5 | A5 D6 F6 A6 | G#6:2 E6 B5 | D6 C6 B5 G#5 | A5:3 E5',
    'B1x': ('C6:1.5 A5:1.5 F5 | D6:1.5 B5:1.5 G5 | E6 D6 B5 G5 | A5:1.5 C6:1.5 E6 | F6:1.5 D6:1.5 A5 |'
            ' G5:1.5 B5:1.5 D6 | E6 G6 E6 C6 | B5:2 G#5 E5'),
    'B2x': ('C6:1.5 A5:1.5 F5 | D6:1.5 B5:1.5 G5 | G5 B5 E6 G6 | A6:2 E6 C6 | F6:1.5 E6:.5 D6 A5 |'
            ' B5:1.5 G#5:.5 E5 B5 | C6 B5 A5 G#5 | A5:4'),
    'coda': 'E5:2 D5 C5 | A4:4 | G4:2 E5:2 | D5:4 | C5:2 A4:2 | B4:2 D5:2 | E5:4 | G#4:2 B4:2',
    'end': 'A4:4 | r:4 | r:4',
}

# ---------------------------------------------------------------------------------------------
# One-bar patterns of sixteen steps. Drums and stabs: 'X' accent, 'x' normal, 'm' lighter,
# 'o' soft, '.' rest. Bass: 'R' accented root, 'r' root, 'o' octave up, '5' fifth, '-' holds the note
# before. Arpeggio: digits pick from the chord in three octaves (0-2, 3-5, 6-8).
PATTERNS = {
    'kick': {'four': 'X...m...x...m...', 'fourpush': 'X...m...x...m..o', 'half': 'X.......x.......',
             'hit': 'X...............'},
    'snare': {'back': '....X.......X...', 'ghost': '....X......o.X..', 'two': '............X...'},
    'hat': {'offs': '..x...x...x...x.', 'eighths': 'o.x.o.x.o.x.o.x.', 'sixteenths': 'o.xoo.xoo.xoo.xo',
            'drive': 'ooXoooXoooXoooXo'},
    'openhat': {'twofour': '......x.......x.', 'offs': '..x...x...x...x.', 'shaker': 'o.x.o.x.o.x.o.x.'},
    'stabs': {'twofour': '......x.......x.', 'offs': '..x...x...x...x.', 'push': '..x...x...x..xx.',
              'hit': 'X...............'},
    'bass': {'quarters': 'R-..r-..R-..r-..', 'eighths': 'R.r.r.o.R.r.r.o.', 'drive': 'R.r.o.r.R.r.o.ro',
             'sync': 'R-.r-.R-r-.r-.o.', 'long': 'R-------------..', 'last': 'R...............'},
    'arp': {'eighths': '0.1.2.3.4.5.8.5.', 'up': '0123458501234585', 'wave': '0314253614253603',
            'high': '3458678534586785'},
}

# Toms fill the last half bar before a section.
TOM_FILL = [(2, 'A3'), (2.25, 'A3'), (2.5, 'E3'), (2.75, 'E3'), (3, 'C3'), (3.25, 'C3'), (3.5, 'A2'), (3.75, 'A2')]

# ---------------------------------------------------------------------------------------------
# The form as data. chords: one per bar. parts: the pattern each part plays (None: silent), or a
# list of them spread evenly over the section; 'lead' lists its eight-bar blocks. levels:
# controller 7 per channel at the section start, or (from, to) for a ramp across the section.
# programs: sound changes at the section start.
Section = namedtuple('Section', 'name first chords parts levels programs')

GROOVE = {'kick': 'four', 'snare': 'back', 'hat': 'eighths', 'openhat': 'twofour', 'bass': 'eighths', 'arp': 'up'}


def section(name, first, chords, levels=None, programs=None, **parts):
    full = dict.fromkeys(['pad', 'air', 'keys', 'stabs', 'toms', 'crash', 'roll', 'lead'] + list(GROOVE))
    full.update(parts)
    return Section(name, first, chords.split(), full, levels or {}, programs or {})


SECTIONS = [
    section('intro', 0, 'Am Am F F C C G G', pad='hold', arp='eighths', levels={0: (30, 84), 2: (20, 40)}),
    section('build', 8, 'Am F C G Am F G E', pad='hold', arp='up', bass='quarters', kick='half', hat='offs',
            lead=['call'], levels={2: 40, 3: 84}, programs={2: ARP}),
    section('theme A', 16, 'Am F C G Am F C G Am F C G Dm E E Am', pad='hold', lead=['A1', 'A2'], stabs='twofour',
            toms='fill', crash='start', levels={2: 36, 3: 106, 4: 66, 12: 26}, **GROOVE),
    section('theme B', 32, 'F G Em Am Dm G C E F G Em Am Dm E Am Am', pad='hold', lead=['B1', 'B2'], stabs='offs',
            toms='fill', crash='start', programs={4: STABS}, levels={3: 106, 4: 68, 12: 26},
            **dict(GROOVE, hat='sixteenths', openhat='offs')),
    section('bridge', 48, 'C G Am Em F C Dm G C G Am Em F Bb E E', pad='hold', lead=['C1', 'C2'], keys='broken',
            toms='fill', crash='start', levels={3: 104, 6: 96}, **dict(GROOVE, bass='sync', arp='wave', snare='two')),
    section('breakdown', 64, 'Dm Dm Am Am F F E E Dm Dm Am Am Bb Bb E E', pad='hold', air='fifths', keys='broken',
            stabs='bell', lead=['D1', 'D2'], toms=[None, 'pulse'], arp=[None, 'soft'], bass='long',
            openhat=[None, 'shaker'], programs={4: BELL, 2: SOFT_ARP},
            levels={0: 38, 2: 26, 3: 48, 4: 56, 5: (30, 44), 6: 50, 12: 30}),
    section('rise', 80, 'F F G G E E E E', pad='swell', air='fifths', lead=['rise'], bass='long', kick=['half', 'four'],
            hat='eighths', roll='up', arp='up', toms='fill', programs={2: ARP},
            levels={0: 76, 2: 30, 3: 96, 5: (44, 30), 12: 40}),
    section('climax', 88, 'Am F C G Am F C G Am F C G Dm E E Am F G Em Am Dm G C E F G Em Am Dm E Am Am',
            pad='hold', lead=['A1x', 'A2x', 'B1x', 'B2x'], stabs='push', keys='held', toms='fill', crash='start',
            programs={4: STABS}, levels={0: 82, 2: 40, 3: 108, 4: 66, 6: 72, 11: 30, 12: 28},
            **dict(GROOVE, kick='fourpush', snare='ghost', hat='drive', openhat='offs', bass='drive', arp='high')),
    section('outro', 120, 'Am F C G F G E E', pad='hold', lead=['coda'], air='fifths',
            levels={2: (42, 20), 5: 40}, **dict(GROOVE, kick=['four', 'half'], snare=['back', None],
                                                 bass=['eighths', 'quarters'], hat='offs', openhat=None,
                                                 arp=['up', 'up', 'up', 'eighths'])),
    section('last chord', 128, 'Am Am Am', pad='last', bass='last', kick=['hit', None, None], keys='last', stabs='last',
            lead=['end'], crash='start', programs={4: BELL}),
]


def map_lines():
    """The section map: name, bars and start and end times."""
    seconds = 4 * TEMPO / 1e6
    ends = [s.first for s in SECTIONS[1:]] + [BARS]
    return ['%-10s bars %3d-%3d  %6.1f-%6.1f s' % (s.name, s.first, end - 1, s.first * seconds, end * seconds)
            for s, end in zip(SECTIONS, ends)]


# ---------------------------------------------------------------------------------------------
# MIDI writing.
class Track:
    def __init__(self, channel):
        self.channel = channel
        self.events = []      # (tick, order, serial, bytes); order puts note-offs before note-ons
        self.serial = 0

    def add(self, tick, data, order=1):
        self.events.append((tick, order, self.serial, bytes(data)))
        self.serial += 1

    def note(self, start, length, key, velocity):
        key = pitch(key) if isinstance(key, str) else key
        velocity = max(1, min(127, round(velocity)))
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


# ---------------------------------------------------------------------------------------------
# Humanising. Every part keeps a seeded groove of two bars: a small push or drag and an accent
# per sixteenth, the same each time round, as a player's feel is. Repeated bars thus stay
# identical bytes in the image, which keeps the packed song small; the lead and the keys,
# whose bars rarely repeat, sound just as played.
GROOVES = {}


def groove(part, bar, step, timing, accent):
    """(tick offset, velocity offset) of a step of the part's two-bar groove."""
    if part not in GROOVES:
        r = random.Random('%s/%s' % (SEED, part))
        GROOVES[part] = [(r.randint(-timing, timing), r.randint(-accent, accent)) for _ in range(32)]
    return GROOVES[part][(bar % 2) * 16 + step]


STRENGTH = {'X': 118, 'x': 96, 'm': 80, 'o': 64}


# ---------------------------------------------------------------------------------------------
# The parts. Each writes one bar: play(tracks, bar, chord, pattern name, section, index of the
# bar in the section).
def steps_of(pattern):
    return [(s, ch) for s, ch in enumerate(pattern) if ch != '.']


def drum(part, channel, key, timing=2, accent=6, length=40, late=0):
    def play(t, bar, chord, name, sec, k):
        for s, ch in steps_of(PATTERNS[part][name]):
            shift, lift = groove(part, bar, s, timing, accent)
            t[channel].note(max(0, at(bar) + s * STEP + shift + late), length, key, STRENGTH[ch] + lift)
    return play


def play_kick(t, bar, chord, name, sec, k):
    if name == 'fourpush' and bar % 4 != 3:
        name = 'four'                            # the push leads into every fourth bar
    drum('kick', 9, 'C2', timing=1, accent=4, length=40)(t, bar, chord, name, sec, k)


def play_snare(t, bar, chord, name, sec, k):
    if name == 'ghost' and bar % 2 == 0:
        name = 'back'                            # the ghost note every other bar
    drum('snare', 10, 'D3', timing=2, accent=6, length=40, late=3)(t, bar, chord, name, sec, k)


def play_roll(t, bar, chord, name, sec, k):
    """The rise: quiet quarters, then eighths, then sixteenths swelling to the downbeat."""
    steps = 4 if k < 4 else 8 if k < 6 else 16
    for s in range(steps):
        rise = (k + s / steps) / 8
        shift, lift = groove('roll', bar, s % 16, 1, 4)
        t[10].note(at(bar) + s * (BAR // steps) + max(0, shift), 20, 'D3', 50 + 68 * rise + lift)


def play_bass(t, bar, chord, name, sec, k):
    if name == 'last' and k:
        return
    if name == 'long' and sec.chords[k - 1 if k else k] == chord and k % 2:
        return                                   # two-bar notes where the chord holds
    pattern = PATTERNS['bass'][name]
    root = pitch(ROOT[chord])
    for s, ch in steps_of(pattern):
        if ch == '-':
            continue
        held = 1
        while s + held < 16 and pattern[s + held] == '-':
            held += 1
        length = held * STEP - 12
        if name == 'long' and k + 1 < len(sec.chords) and sec.chords[k + 1] == chord and k % 2 == 0:
            length += BAR
        if name == 'last':
            length = 3 * BAR // 2
        key = root + {'R': 0, 'r': 0, 'o': 12, '5': 7}[ch]
        shift, lift = groove('bass', bar, s, 2, 5)
        velocity = (112 if ch == 'R' else 98) + lift if name not in ('long',) else 84
        t[1].note(at(bar) + s * STEP + shift, length, key, velocity)


def chord_tones(chord):
    tones = [pitch(k) + 12 for k in CHORDS[chord]]
    return tones + [n + 12 for n in tones] + [n + 24 for n in tones]


def play_arp(t, bar, chord, name, sec, k):
    soft = name == 'soft'
    pattern = PATTERNS['arp']['eighths' if soft else name]
    tones = chord_tones(chord)
    for s, ch in steps_of(pattern):
        shift, lift = groove('arp', bar, s, 2, 6)
        velocity = 80 + lift - (14 if soft else 0)
        t[2].note(max(0, at(bar) + s * STEP + shift), 26, tones[int(ch)], velocity)


def play_pad(t, bar, chord, name, sec, k):
    """Sustained chords, held across bars where the chord stays; 'swell' plays halves."""
    if name == 'swell':
        for half in (0, 2):
            for v, key in enumerate(CHORDS[chord]):
                t[0].note(at(bar, half) + 3 * v, 2 * TPB - 8 - 3 * v, key, 70 + 6 * half + 4 * v)
        return
    if k and sec.chords[k - 1] == chord:
        return
    held = 1
    while k + held < len(sec.chords) and sec.chords[k + held] == chord:
        held += 1
    length = held * BAR - 16
    if name == 'last':
        length = BAR + BAR // 2                  # the last chord stops; the reverb rings on
    for v, key in enumerate(CHORDS[chord]):
        start = at(bar) + (3 * v if bar else 0)   # a slow strum upwards
        t[0].note(start, at(bar) + length - start, key, 88 + 5 * v)


def play_air(t, bar, chord, name, sec, k):
    """Root and fifth two octaves up, two bars long."""
    if bar % 2:
        return
    root = pitch(ROOT[chord])
    for v, shift in enumerate((24, 31)):
        t[5].note(at(bar), 2 * BAR - 24, root + shift, 80 - 8 * v)


def play_keys(t, bar, chord, name, sec, k):
    tones = [pitch(key) for key in CHORDS[chord]]
    if name == 'broken':
        for step, v in enumerate([0, 1, 2, 1, 2, 0, 1, 2]):
            shift, lift = groove('keys', bar, 2 * step, 3, 8)
            key = tones[v] + 12 + (12 if step >= 4 else 0)
            t[6].note(at(bar, step / 2) + shift, 60, key, 78 + 4 * (step % 2) + lift)
    elif name == 'held':
        for beat in (0.75, 2.5):
            for v, key in enumerate(tones):
                shift, lift = groove('keys', bar, int(4 * beat) + v, 2, 6)
                t[6].note(at(bar, beat) + 2 * v + shift, round(1.25 * TPB), key + 24, 70 + lift)
    elif name == 'last' and k == 0:
        for v, key in enumerate(tones):
            t[6].note(at(bar) + 4 * v, 3 * TPB, key + 24, 80)


def play_stabs(t, bar, chord, name, sec, k):
    if name == 'bell':
        bell = [(0, 'E5'), (1.5, 'A5'), (3, 'C6')] if k % 2 == 0 else [(0.5, 'B5'), (2, 'E5')]
        tones = {'Dm': 'F5 A5 D6', 'Am': 'E5 A5 C6', 'F': 'F5 A5 C6', 'E': 'E5 G#5 B5', 'Bb': 'F5 Bb5 D6'}[chord].split()
        picks = [tones[0], tones[1], tones[2]] if k % 2 == 0 else [tones[2], tones[0]]
        for (beat, _), key in zip(bell, picks):
            t[4].note(at(bar, beat), 3 * TPB, key, 90)
        return
    if name == 'last':
        for key in ('A4', 'E5', 'A5') if k == 0 else ():
            t[4].note(at(bar), 3 * TPB, key, 84)
        return
    for s, ch in steps_of(PATTERNS['stabs'][name]):
        shift, lift = groove('stabs', bar, s, 1, 5)
        for key in CHORDS[chord]:
            t[4].note(at(bar) + s * STEP + max(0, shift), 40, pitch(key) + 12, STRENGTH[ch] + lift)


def play_toms(t, bar, chord, name, sec, k):
    if name == 'pulse':
        t[13].note(at(bar, 0), 60, 'A2', 84)
        t[13].note(at(bar, 2.75), 40, 'E3', 70)
        return
    if k == len(sec.chords) - 1 or (sec.name == 'climax' and k % 8 == 7):
        for s, (beat, key) in enumerate(TOM_FILL):
            shift, lift = groove('toms', bar, s, 1, 4)
            t[13].note(at(bar, beat) + max(0, shift), 28, key, 92 + 3 * s + lift)


def play_crash(t, bar, chord, name, sec, k):
    if k % 8 == 0:
        t[14].note(at(bar), 2 * TPB, 'C#5', 110 if k == 0 else 92)


def play_lead(t, sec, blocks, velocity):
    """The lead's blocks, one after another from the section start, in the lead's groove."""
    bar = sec.first
    for name in blocks:
        notes = []
        for b, text in enumerate(LEAD_BLOCKS[name].split('|')):
            beat = 0.0
            for token in text.split():
                key, _, beats = token.partition(':')
                beats = float(beats) if beats else 1.0
                if key != 'r':
                    notes.append((bar + b, beat, round(beats * TPB), pitch(key)))
                beat += beats
            assert beat == 4, '%s bar %d holds %g beats' % (name, b, beat)
        low = min(n[3] for n in notes)
        for note_bar, beat, length, key in notes:
            start = at(note_bar, beat)
            shift, lift = groove('lead', note_bar, int(4 * beat), 4, 6)
            accent = 3 if beat == int(beat) and int(beat) % 2 == 0 else 0
            contour = (low - key) * 0.4           # the high notes are bright enough; they are played lighter
            note_start = start + max(-2, shift)
            note_end = start + length - max(10, length // 12)
            if name == 'end':
                note_end = start + BAR + BAR // 2 - 16
            t[3].note(note_start, note_end - note_start, key, velocity + accent + contour + lift)
        bar += len(LEAD_BLOCKS[name].split('|'))


PARTS = {'pad': play_pad, 'air': play_air, 'keys': play_keys, 'stabs': play_stabs, 'toms': play_toms,
         'crash': play_crash, 'roll': play_roll, 'kick': play_kick, 'snare': play_snare, 'bass': play_bass,
         'arp': play_arp,
         'hat': drum('hat', 11, 'F#4', timing=2, accent=8, length=12),
         'openhat': drum('openhat', 12, 'A#4', timing=2, accent=6, length=48)}
LEAD_LEVEL = {'build': 84, 'breakdown': 86, 'rise': 92}


def compose():
    t = {c: Track(c) for c in (0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14)}

    # Sound selection at time 0: the arpeggio starts soft, the stabs lo-fi (both channels pass
    # through their second sound first).
    for channel, program in [(0, PAD), (1, BASS), (3, LEAD), (5, AIR), (6, KEYS), (9, KICK), (10, SNARE),
                             (11, HAT), (12, OPENHAT), (13, TOMS), (14, CRASH)]:
        t[channel].program(0, program)
    t[2].program(0, ARP)
    t[2].program(0, SOFT_ARP)
    t[4].program(0, STABS)
    t[4].program(0, LOFI_STABS)
    levels = {0: 30, 1: 96, 2: 20, 3: 112, 4: 78, 5: 52, 6: 90, 9: 120, 10: 86, 11: 34, 12: 32, 13: 56, 14: 44}
    for channel, value in levels.items():
        t[channel].volume(0, value)

    for k, sec in enumerate(SECTIONS):
        end = SECTIONS[k + 1].first if k + 1 < len(SECTIONS) else BARS
        for channel, number in sec.programs.items():
            t[channel].program(at(sec.first), number)
        for channel, level in sec.levels.items():
            if isinstance(level, tuple):
                t[channel].ramp(at(sec.first), at(end), level[0], level[1], 2 * (end - sec.first))
            elif sec.first:
                t[channel].volume(at(sec.first), level)
        for i, chord in enumerate(sec.chords):
            for part, name in sec.parts.items():
                if isinstance(name, list) and part != 'lead':
                    name = name[i * len(name) // len(sec.chords)]
                if name and part != 'lead':
                    PARTS[part](t, sec.first + i, chord, name, sec, i)
        if sec.parts['lead']:
            play_lead(t, sec, sec.parts['lead'], LEAD_LEVEL.get(sec.name, 96))

    header = b'MThd' + struct.pack('>IHHH', 6, 1, 1 + len(t), TPB)
    return header + conductor() + b''.join(t[c].chunk() for c in sorted(t))


def main():
    if sys.argv[1:] == ['--map']:
        print('\n'.join(map_lines()))
        return
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'song.mid')
    with open(out, 'wb') as f:
        f.write(compose())


if __name__ == '__main__':
    main()
