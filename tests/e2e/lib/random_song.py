#!/usr/bin/env python3
"""Random valid song images for the trace comparison, with a writer of the image format.

  random_song.py SOUND_IMAGE OUT_DIR FIRST_SEED COUNT [--long]
      Writes OUT_DIR/song_<seed>.img for COUNT seeds from FIRST_SEED. The globals block and
      sound programs are borrowed from SOUND_IMAGE (a valid image); the patch map gives all
      128 program numbers an entry. --long writes long songs (about two minutes) instead.
  random_song.py SOUND_IMAGE OUT_DIR --fixed
      Writes the named edge-case songs (OUT_DIR/<name>.img).

Each song stays short to render (a few seconds of sound), keeps every tick's command stream
within 4,096 bytes, every interval within 32 bits of frames and every song time below 2^32.
"""
import random
import struct
import sys

U32 = 0xFFFFFFFF
MAX_DELTA = 0xFFFFFF        # 24-bit time deltas
MAX_STREAM = 4096           # command buffer bytes, end byte included
DEFAULT_TEMPO = 500000      # us per beat until the first tempo record applies
MAX_TEMPO = U32 // 441      # 9,739,154 us per beat: the largest with tempo x 441 in 32 bits


# ---- writer -------------------------------------------------------------------------------

def event_list(events, values):
    """Planar list of events [(time, v0[, v1])] sorted by time: deltas of times and values."""
    m = len(events)
    planes = [bytearray(m) for _ in range(3 + values)]
    time, last = 0, [0] * values
    for j, event in enumerate(events):
        delta = event[0] - time
        if not 0 <= delta <= MAX_DELTA:
            raise ValueError(f"time delta {delta} of event {j} does not fit 24 bits")
        time = event[0]
        for p in range(3):
            planes[p][j] = (delta >> (8 * p)) & 0xFF
        for v in range(values):
            planes[3 + v][j] = (event[1 + v] - last[v]) & 0xFF
            last[v] = event[1 + v] & 0xFF
    return b"".join(planes)


def write_image(song):
    """song: dict with time_division, max_time, tempos [(time, tempo, num, den, aux)],
    channels (16 entries, None or dict of notes/programs/bends/controllers lists),
    globals, patch_map (bytes) and speech (bytes: the whole block after its size field, or
    a (size, bytes) pair for a size that does not match its contents)."""
    out = bytearray(struct.pack("<III", song["time_division"], song["max_time"], len(song["tempos"])))
    tempos = song["tempos"]
    deltas, time = [], 0
    for record in tempos:
        deltas.append(record[0] - time)
        time = record[0]
    if any(not 0 <= d <= MAX_DELTA for d in deltas):
        raise ValueError("tempo record delta does not fit 24 bits")
    for p in range(3):
        out += bytes((d >> (8 * p)) & 0xFF for d in deltas)
    for record in tempos:
        out += struct.pack("<I", record[1])
    for field in (2, 3, 4):
        out += bytes(record[field] for record in tempos)
    for channel in song["channels"]:
        if channel is None:
            out += struct.pack("<I", 0)
            continue
        if not channel["notes"]:
            raise ValueError("an active channel needs at least one note")
        out += struct.pack("<I", len(channel["notes"])) + event_list(channel["notes"], 2)
        out += struct.pack("<I", len(channel["programs"])) + event_list(channel["programs"], 1)
        out += struct.pack("<I", len(channel["bends"])) + event_list(channel["bends"], 2)
        for k in range(7):
            events = channel["controllers"][k]
            out += struct.pack("<I", len(events)) + event_list(events, 1)
    for block in (song["globals"], song["patch_map"]):
        out += struct.pack("<I", len(block)) + block
    speech = song["speech"]
    size, body = (len(speech), speech) if isinstance(speech, (bytes, bytearray)) else speech
    out += struct.pack("<I", size) + body
    return bytes(out)


def speech_block(texts):
    """Text count, offsets from the start of the block, zero-terminated texts."""
    head = 4 + 4 * len(texts)
    offsets, body = [], bytearray()
    for text in texts:
        offsets.append(head + len(body))
        body += text + b"\0"
    return struct.pack("<I", len(texts)) + b"".join(struct.pack("<I", o) for o in offsets) + body


# ---- sound definitions borrowed from a valid image ------------------------------------------

def sound_definitions(image):
    """(globals block, list of programs) of a valid image."""
    pos = 12 + 10 * struct.unpack_from("<I", image, 8)[0]
    for _ in range(16):
        count = struct.unpack_from("<I", image, pos)[0]
        pos += 4
        if count == 0:
            continue
        pos += 5 * count
        for width in [4, 5] + [4] * 7:
            count = struct.unpack_from("<I", image, pos)[0]
            pos += 4 + width * count
    size = struct.unpack_from("<I", image, pos)[0]
    globals_block = image[pos + 4:pos + 4 + size]
    pos += 4 + size
    size = struct.unpack_from("<I", image, pos)[0]
    patch_map = image[pos + 4:pos + 4 + size]
    offsets = []
    count = struct.unpack_from("<I", patch_map, 0)[0] // 4
    offsets = [struct.unpack_from("<I", patch_map, 4 * i)[0] for i in range(count)] + [len(patch_map)]
    programs = [patch_map[offsets[i]:offsets[i + 1]] for i in range(count)]
    return globals_block, programs


def full_patch_map(programs):
    """A patch map with an entry for every program number 0..127, cycling through programs."""
    table, body = bytearray(), bytearray()
    starts = []
    for program in programs:
        starts.append(4 * 128 + len(body))
        body += program
    for number in range(128):
        table += struct.pack("<I", starts[number % len(starts)])
    return bytes(table + body)


# ---- random songs ---------------------------------------------------------------------------

def tick_numerator(tempo):
    return (tempo * 441) & U32


def random_tempos(rng):
    """Tempo values: ordinary ones, extremes, up to the largest whose product with 441 fits
    32 bits (larger ones are refused)."""
    kind = rng.random()
    if kind < 0.5:
        return rng.randint(200000, 1500000)
    if kind < 0.7:
        return rng.choice([0, 1, 2, 441, 1000, MAX_TEMPO - 1, MAX_TEMPO])
    if kind < 0.85:
        return rng.randint(1, 100000)
    return rng.randint(1500000, MAX_TEMPO)


def random_song(rng, sounds, budget_frames, long_song=False):
    globals_block, patch_map = sounds
    kind = rng.random()
    if kind < 0.45:
        time_division = rng.choice([96, 120, 128, 192, 240, 384, 480, 960])
    elif kind < 0.6:
        time_division = rng.choice([1, 2, 3, 7, 24])
    elif kind < 0.8:
        time_division = rng.randint(1, 65535)
    else:
        # tickDenominator near the top of 32 bits: big remainders, 64-bit products
        time_division = rng.choice([214748, 214749, 300000, 429496, rng.randint(100000, 429496)])
    denominator = time_division * 10000

    tempo_count = rng.choice([0, 0, 1, 1, 1, 2, 3, 5]) if not long_song else rng.randint(1, 40)
    tempo_values = [random_tempos(rng) for _ in range(tempo_count)]
    first_at_zero = tempo_count > 0 and rng.random() < 0.6
    # Frames per tick at worst, over every tempo in force: bounds the song's span in ticks, so
    # every interval stays within the frame budget (and far within 32 bits).
    in_force = list(tempo_values) + ([] if first_at_zero else [DEFAULT_TEMPO])
    worst = max(tick_numerator(t) for t in in_force)
    span = max(1, min(budget_frames * denominator // max(worst, 1), 60 * MAX_DELTA))

    grid = rng.choice([1, max(1, span // 64), max(1, span // 16), max(1, time_division // 4), max(1, time_division)])
    if long_song:
        grid = max(1, span // 600)   # spread the events over the whole span

    def random_delta(limit):
        r = rng.random() * (0.8 if long_song else 1.0)
        if r < 0.3:
            return 0
        if r < 0.8:
            return min(limit, MAX_DELTA, grid * rng.randint(1, 4))
        if r < 0.95:
            return rng.randint(0, min(limit, MAX_DELTA))
        return min(limit, MAX_DELTA)          # the biggest delta the format holds

    def random_times(count):
        times, time = [], 0
        for _ in range(count):
            time += random_delta(max(0, span - time))
            times.append(time)
        return times

    tempo_times = random_times(tempo_count)
    if first_at_zero:
        tempo_times = [0] + random_times(tempo_count - 1)
    tempos = [(tempo_times[i], tempo_values[i], rng.choice([2, 3, 4, 6, 7]), rng.choice([2, 4, 8]), rng.randint(0, 255))
              for i in range(tempo_count)]

    def byte():
        return rng.randint(0, 255)

    scale = 8 if long_song else 1
    if long_song:
        active = rng.sample(range(16), rng.randint(8, 16))
    else:
        active = rng.sample(range(16), rng.randint(0, 16 if rng.random() < 0.3 else 6))
    note_budget = 1500
    channels = [None] * 16
    for c in sorted(active):
        note_count = min(note_budget, rng.randint(1, 60 * scale) * (4 if long_song else 1))
        note_budget -= note_count
        if note_count == 0:
            break
        notes = [(t, byte(), byte() if rng.random() < 0.7 else 0) for t in random_times(note_count)]
        # A note sharing its tick with the one before it starts a message without a status byte,
        # so its note byte must leave bit 7 clear (images that break this are refused).
        notes = [(t, n & 0x7F if i and t == notes[i - 1][0] else n, v) for i, (t, n, v) in enumerate(notes)]

        def singles(most, values):
            count = rng.randint(0, most) if rng.random() < 0.6 else 0
            return [(t,) + tuple(byte() for _ in range(values)) for t in random_times(count)]

        channels[c] = {
            "notes": notes,
            "programs": singles(6 * scale, 1),
            "bends": singles(4 * scale, 2),
            "controllers": [singles(4 * scale, 1) for _ in range(7)],
        }

    r = rng.random()
    if r < 0.25:
        speech = b""                                   # absent: size 0
    elif r < 0.3:
        speech = bytes(8192)                           # absent: too big
    elif r < 0.35:
        speech = (rng.choice([8192, U32]), b"")        # absent: too big, its bytes never read
    elif r < 0.55:
        speech = speech_block([b"!lah"])
    elif r < 0.75:
        speech = speech_block([bytes(rng.choice(b"!ahlmnosy_") for _ in range(rng.randint(0, 20)))
                               for _ in range(rng.randint(0, 64))])
    elif r < 0.8:
        speech = speech_block([b"!la"] * rng.choice([0, 256, 300]))   # no texts, or more than the table
    else:
        text = bytes(rng.choice(b"ahmno") for _ in range(8191 - 4 - 4 - 1))
        speech = speech_block([text])                  # the largest block that counts as present

    max_time = max([0] + tempo_times + [e[0] for ch in channels if ch for lst in
                   [ch["notes"], ch["programs"], ch["bends"]] + ch["controllers"] for e in lst])
    return {
        "time_division": time_division,
        "max_time": max_time + rng.choice([0, 0, 1, time_division]),
        "tempos": tempos,
        "channels": channels,
        "globals": globals_block,
        "patch_map": patch_map,
        "speech": speech,
    }


def stream_fits(song):
    """True when no tick can write more than the command buffer holds (a safe bound)."""
    at_time = {}
    for ch in song["channels"]:
        if ch is None:
            continue
        for e in ch["notes"]:
            at_time[e[0]] = at_time.get(e[0], 0) + 3
    # Up to 26 bytes of single events per channel and tick, plus the end byte.
    return max(at_time.values(), default=0) + 16 * 26 + 1 <= MAX_STREAM


def fixed_songs(sounds):
    """Named edge cases that random seeds reach rarely or never."""
    globals_block, patch_map = sounds

    def song(time_division=128, tempos=(), channels=None, speech=b""):
        return {"time_division": time_division, "max_time": 0, "tempos": list(tempos),
                "channels": channels or [None] * 16, "globals": globals_block,
                "patch_map": patch_map, "speech": speech}

    def channel(notes, programs=(), bends=(), controllers=None):
        return {"notes": list(notes), "programs": list(programs), "bends": list(bends),
                "controllers": controllers or [[] for _ in range(7)]}

    songs = {}
    # One status byte, 2,047 note pairs and the end byte: exactly the 4,096-byte buffer.
    full = [None] * 16
    full[3] = channel([(7, 36 + i % 60, 0x80 + i % 128) for i in range(2047)] + [(300, 36, 0)])
    songs["full_stream"] = song(channels=full)
    # The largest delta 256 times: song times up to 0xFFFFFF00, each gap 2^24 - 1 ticks,
    # at 1 us per beat and 429,496 ticks per beat, so the song lasts 441 frames.
    far = [None] * 16
    far[0] = channel([(MAX_DELTA * (j + 1), j, 100 - j % 2 * 100) for j in range(256)])
    songs["largest_gaps"] = song(429496, [(0, 1, 4, 4, 8), (MAX_DELTA, 2, 4, 4, 8)], far)
    # Every list of every channel due at time 0, each single-event list twice, three tempo
    # records at time 0 and a tempo-only tick after the last event.
    every = [None] * 16
    for c in range(16):
        every[c] = channel([(0, 60 + c, 100), (0, 64 + c, 90), (64, 60 + c, 0), (64, 64 + c, 0)],
                           [(0, c), (0, 127 - c)], [(0, 0, 64), (0, 0xFF, 0x7F)],
                           [[(0, k * 16), (0, 0xFF)] for k in range(7)])
    songs["every_list_at_once"] = song(96, [(0, 600000, 4, 4, 8), (0, 0, 4, 4, 8), (0, 400000, 3, 4, 8),
                                            (200, 500000, 4, 4, 8)], every, speech_block([b"!lah", b""]))
    # The first event late, the only tempo record later still: a tempo-only last tick.
    late = [None] * 16
    late[15] = channel([(1000, 60, 100), (1100, 60, 0)], [(1000, 5)])
    songs["late_start"] = song(480, [(2000, 250000, 4, 4, 8)], late, speech_block([b"!lah"]))
    # Exactly one frame per tick (441 ticks per beat at 10,000 us), then two: ticks on the
    # boundaries of the trace's render requests and right beside them.
    edges = [None] * 16
    edges[1] = channel([(t, 60, v) for t, v in [(4095, 100), (4096, 0), (4097, 100), (8192, 0), (8192, 90),
                                                 (10240, 0), (12287, 80), (12288, 0)]], [(0, 1), (4096, 2)])
    songs["request_edges"] = song(441, [(0, 10000, 4, 4, 8), (8192, 20000, 4, 4, 8)], edges)
    songs["empty"] = song()
    songs["tempo_only"] = song(24, [(5, 300000, 4, 4, 8), (5, 0, 4, 4, 8), (29, 9739154, 4, 4, 8)])
    return songs


def main(argv):
    args = [a for a in argv[1:] if a not in ("--long", "--fixed")]
    long_song, fixed = "--long" in argv, "--fixed" in argv
    if len(args) != (2 if fixed else 4):
        sys.stderr.write(__doc__)
        return 2
    source, out_dir = args[0], args[1]
    globals_block, programs = sound_definitions(open(source, "rb").read())
    sounds = (globals_block, full_patch_map(programs))
    if fixed:
        for name, song in fixed_songs(sounds).items():
            with open(f"{out_dir}/{name}.img", "wb") as f:
                f.write(write_image(song))
        return 0
    first, count = int(args[2]), int(args[3])
    for seed in range(first, first + count):
        rng = random.Random(seed)
        budget = 44100 * (120 if long_song else rng.choice([1, 2, 4]))
        song = random_song(rng, sounds, budget, long_song)
        while not stream_fits(song):
            song = random_song(rng, sounds, budget, long_song)
        with open(f"{out_dir}/{'long' if long_song else 'song'}_{seed}.img", "wb") as f:
            f.write(write_image(song))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
