#!/usr/bin/env python3
"""Writes data/song.img: a short interim song (a few channels, eight bars, one tempo change)
with 16 plain sound programs, the piece's globals block and the lyric text "."."""
import struct
import sys
from pathlib import Path

TICKS_PER_BEAT = 128
BAR = 4 * TICKS_PER_BEAT


def sound_program(osc_volume=100, release=50, max_poly=8):
    p = [0] * 86
    p[0] = 64                       # panning centre
    p[1] = 64                       # no transpose
    for osc in range(3):
        p[2 + 6 * osc + 2] = 64     # transpose
        p[2 + 6 * osc + 3] = 64     # detune
        p[2 + 6 * osc + 4] = 64     # color
    p[2] = 1                        # oscillator 1 triSaw
    p[7] = osc_volume
    p[21] = 127                     # filter 1 cutoff (mode 0, routing 0)
    p[24] = 127
    p[27] = 64
    p[32:38] = [10, 60, 80, 64, release, 0]   # envelope 1; amplify comes from velocity
    p[59] = 0                       # channel volume: controller 7 sets it
    p[68] = 64                      # chorus amount: bypass
    p[69] = 64                      # chorus feedback: none
    p[83] = 64                      # compressor out gain (compressor off)
    p[84] = max_poly
    entries = [(0, 127, 37),        # velocity -> envelope 1 amplify
               (7, 127, 59)]        # controller 7 -> channel volume
    p[85] = len(entries)
    for e in entries:
        p.extend(e)
    return bytes(p)


def patch_map(programs):
    table = b""
    offset = 4 * len(programs)
    for program in programs:
        table += struct.pack("<I", offset)
        offset += len(program)
    return table + b"".join(programs)


def planes(events, value_count):
    """events: (time, values...) in time order -> the planar delta bytes."""
    deltas, previous = [], 0
    for e in events:
        delta = e[0] - previous
        assert 0 <= delta <= 0xFFFFFF
        deltas.append(delta)
        previous = e[0]
    out = bytearray()
    for shift in (0, 8, 16):
        out += bytes((d >> shift) & 0xFF for d in deltas)
    for v in range(value_count):
        last = 0
        for e in events:
            out.append((e[1 + v] - last) & 0xFF)
            last = e[1 + v]
    return bytes(out)


def event_list(events, value_count):
    events = sorted(events, key=lambda e: e[0])   # stable: same-time events keep their order
    return struct.pack("<I", len(events)) + planes(events, value_count)


def notes_of(pattern):
    """pattern: (start, length, note, velocity) -> note-on and note-off events."""
    events = []
    for start, length, note, velocity in pattern:
        events.append((start, note, velocity))
        events.append((start + length, note, 0))
    return events


def song():
    channels = {}
    # Channel 0: bass, root notes in eighths.
    roots = [36, 36, 41, 43, 36, 36, 41, 43]
    bass = []
    for bar, root in enumerate(roots):
        for step in range(8):
            bass.append((bar * BAR + step * 64, 56, root + (12 if step % 4 == 3 else 0), 100))
    channels[0] = dict(notes=notes_of(bass), programs=[(0, 0)], cc7=[(0, 110)])
    # Channel 1: chords of whole bars; two program changes at time 0 (the second wins).
    chords = []
    for bar, root in enumerate(roots):
        for interval in (12, 16, 19):
            chords.append((bar * BAR, BAR - 16, root + interval + 12, 80))
    channels[1] = dict(notes=notes_of(chords), programs=[(0, 3), (0, 1)], cc7=[(0, 90)])
    # Channel 2: a lead line from bar 3, with a volume swell.
    melody = [72, 74, 76, 79, 77, 76, 74, 72]
    lead = []
    for bar in range(2, 8):
        for step, note in enumerate(melody[:4] if bar % 2 == 0 else melody[4:]):
            lead.append((bar * BAR + step * TICKS_PER_BEAT, 112, note, 110))
    channels[2] = dict(notes=notes_of(lead), programs=[(0, 2)],
                       cc7=[(0, 70), (2 * BAR, 100), (4 * BAR, 120)])
    # Channel 9: a pulse on every beat, short notes.
    pulse = [(beat * TICKS_PER_BEAT, 16, 60, 90 if beat % 4 else 120) for beat in range(32)]
    channels[9] = dict(notes=notes_of(pulse), programs=[(0, 9)], cc7=[(0, 100)])

    tempos = [(0, 500000), (4 * BAR, 428571)]   # 120, then 140 beats per minute
    max_time = 8 * BAR

    out = bytearray(struct.pack("<III", TICKS_PER_BEAT, max_time, len(tempos)))
    deltas = [t - p for (t, _), (p, _) in zip(tempos, [(0, 0)] + tempos[:-1])]
    for shift in (0, 8, 16):
        out += bytes((d >> shift) & 0xFF for d in deltas)
    for _, tempo in tempos:
        out += struct.pack("<I", tempo)
    out += bytes([4] * len(tempos)) + bytes([4] * len(tempos)) + bytes([8] * len(tempos))

    for c in range(16):
        ch = channels.get(c)
        if ch is None:
            out += struct.pack("<I", 0)
            continue
        out += event_list(ch["notes"], 2)
        out += event_list(ch["programs"], 1)
        out += event_list([], 2)                       # pitch bends
        for controller in range(1, 8):
            out += event_list(ch["cc7"] if controller == 7 else [], 1)

    globals_block = bytes([42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64])
    out += struct.pack("<I", len(globals_block)) + globals_block
    programs = [sound_program(release=30 if n == 9 else 50) for n in range(16)]
    patches = patch_map(programs)
    out += struct.pack("<I", len(patches)) + patches
    text = b".\0"
    speech = struct.pack("<II", 1, 8) + text
    out += struct.pack("<I", len(speech)) + speech
    return bytes(out)


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "data" / "song.img"
    target.write_bytes(song())


if __name__ == "__main__":
    main()
