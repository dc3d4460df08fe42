#!/usr/bin/env python3
"""Independent model of the song player's sequencer and transport, in plain Python.

  reference_trace.py IMAGE [--ticks N]
      Prints one line per sequencer tick ('-' reads the image from stdin), as `canto-tool
      trace` does:
      "<frame> <time> <bytes>": frames rendered before the tick, the tick's song time in
      ticks, and its command stream as lowercase hex pairs ending in "fd".
  reference_trace.py --suffix SUFFIX IMAGE... [--ticks N]
      Writes the trace of each IMAGE to IMAGE + SUFFIX.

Importable: parse_image(bytes) -> Song, trace(song, ticks=None) -> iterator of
(frame, time, stream bytes), format_line(frame, time, stream) -> str.
"""
import struct
import sys

U32 = 0xFFFFFFFF
NONE = 0xFFFFFFFF          # "no pending event"
DEFAULT_TICK_NUMERATOR = 220500000   # 500,000 us per beat times 441
CONTROLLERS = 7


class ImageError(Exception):
    pass


class EventList:
    """One planar event list: m events, three time planes, then `values` value planes."""

    def __init__(self, data, start, count, values):
        self.data, self.start, self.count, self.values = data, start, count, values
        end = start + count * (3 + values)
        if end > len(data):
            raise ImageError(f"event list at offset {start} runs past the end of the image")

    def byte(self, plane, j):
        return self.data[self.start + plane * self.count + j]

    def delta(self, j):
        return self.byte(0, j) | self.byte(1, j) << 8 | self.byte(2, j) << 16


class Channel:
    def __init__(self, notes, programs, bends, controllers):
        self.notes, self.programs, self.bends = notes, programs, bends
        self.controllers = controllers   # index 0 = controller 1


class Song:
    def __init__(self):
        self.time_division = 0
        self.tick_denominator = 0
        self.max_time = 0
        self.tempo_deltas = []
        self.tempos = []
        self.channels = [None] * 16   # None: noteCount 0, no lists at all


def u32(data, pos):
    if pos + 4 > len(data):
        raise ImageError(f"image ends inside the 32-bit field at offset {pos}")
    return struct.unpack_from("<I", data, pos)[0]


def parse_image(data):
    song = Song()
    song.time_division = u32(data, 0)
    song.tick_denominator = (song.time_division * 10000) & U32
    song.max_time = u32(data, 4)
    n = u32(data, 8)
    pos = 12
    if pos + 10 * n > len(data):
        raise ImageError("tempo records run past the end of the image")
    for i in range(n):
        song.tempo_deltas.append(data[pos + i] | data[pos + n + i] << 8 | data[pos + 2 * n + i] << 16)
        song.tempos.append(struct.unpack_from("<I", data, pos + 3 * n + 4 * i)[0])
    pos += 10 * n

    def take_list(values):
        nonlocal pos
        count = u32(data, pos)
        pos += 4
        lst = EventList(data, pos, count, values)
        pos += count * (3 + values)
        return lst

    for c in range(16):
        note_count = u32(data, pos)
        if note_count == 0:
            pos += 4
            continue
        pos += 4
        notes = EventList(data, pos, note_count, 2)
        pos += note_count * 5
        programs = take_list(1)
        bends = take_list(2)
        controllers = [take_list(1) for _ in range(CONTROLLERS)]
        song.channels[c] = Channel(notes, programs, bends, controllers)

    for name, limit in (("globals block", 16384), ("patch map", 1048576)):
        size = struct.unpack("<i", struct.pack("<I", u32(data, pos)))[0]
        if size < 0 or size > limit:
            raise ImageError(f"{name} size {size} outside 0 .. {limit}")
        pos += 4 + size
    u32(data, pos)   # the speech block size: lyrics do not reach the command streams
    return song


class Cursor:
    """Read state of one list: events consumed, next event time, running value sums."""

    def __init__(self, lst):
        self.list = lst
        self.consumed = 0
        self.next_time = 0
        self.last = [0, 0]
        if lst.count > 0:
            self.next_time = lst.delta(0)

    def pending(self):
        return self.consumed < self.list.count

    def take(self, current_time):
        j = self.consumed
        out = []
        for v in range(self.list.values):
            self.last[v] = (self.last[v] + self.list.byte(3 + v, j)) & 0xFF
            out.append(self.last[v])
        self.consumed += 1
        if self.pending():
            self.next_time = (current_time + self.list.delta(self.consumed)) & U32
        return out


class Sequencer:
    def __init__(self, song):
        self.song = song
        self.reset()

    def reset(self):
        song = self.song
        self.next_due = NONE
        self.current = 0
        self.tempo_index = 0
        self.tempo_next = 0
        if song.tempos:
            self.tempo_next = song.tempo_deltas[0]
            self.next_due = min(self.next_due, self.tempo_next)
        self.cursors = []   # per active channel: (channel, [(status, controller byte or None, cursor)], note cursor)
        for c, ch in enumerate(song.channels):
            if ch is None:
                continue
            singles = [(0xC0 + c, None, Cursor(ch.programs))]
            singles += [(0xB0 + c, k + 1, Cursor(ch.controllers[k])) for k in range(CONTROLLERS)]
            singles.append((0xE0 + c, None, Cursor(ch.bends)))
            notes = Cursor(ch.notes)
            for _, _, cur in singles + [(0, None, notes)]:
                if cur.pending():
                    self.next_due = min(self.next_due, cur.next_time)
            self.cursors.append((c, singles, notes))
        self.tick_numerator = DEFAULT_TICK_NUMERATOR
        self.playing = True

    def tick(self):
        """Runs one tick; returns its command stream. Clears `playing` at the song's end."""
        song = self.song
        self.current = self.next_due
        self.next_due = NONE
        running = None
        stream = []

        def write(status, data):
            nonlocal running
            if status != running:
                stream.append(status)
                running = status
            stream.extend(data)

        if self.tempo_index < len(song.tempos):
            if self.tempo_next != self.current:
                self.next_due = self.tempo_next
            else:
                self.tick_numerator = (song.tempos[self.tempo_index] * 441) & U32
                self.tempo_index += 1
                if self.tempo_index < len(song.tempos):
                    self.tempo_next = (self.current + song.tempo_deltas[self.tempo_index]) & U32
                    self.next_due = self.tempo_next

        def note_due(cur):
            if cur.pending() and cur.next_time < self.next_due:
                self.next_due = cur.next_time

        for c, singles, notes in self.cursors:
            for status, controller, cur in singles:
                if cur.pending() and cur.next_time == self.current:
                    data = cur.take(self.current)
                    write(status, data if controller is None else [controller] + data)
                note_due(cur)
            while notes.pending() and notes.next_time == self.current:
                write(0x90 + c, notes.take(self.current))
            note_due(notes)

        stream.append(0xFD)
        if self.next_due == NONE:
            self.playing = False
        return stream


def trace(song, ticks=None):
    """Yields (frame, time, stream) per tick, frames counted as the transport renders them."""
    if song.tick_denominator == 0:
        raise ImageError("tickDenominator is 0")
    seq = Sequencer(song)
    frame = 0
    remainder = 0   # in 1 / tickDenominator of a frame, always below tickDenominator
    done = 0
    while ticks is None or done < ticks:
        stream = seq.tick()
        yield frame, seq.current, stream
        done += 1
        if not seq.playing:
            return
        d = (seq.next_due - seq.current) & U32
        q, r = divmod(d * seq.tick_numerator, song.tick_denominator)
        remainder += r
        if remainder >= song.tick_denominator:
            remainder -= song.tick_denominator
            q += 1
        if q > U32:
            raise ImageError(f"the interval after tick time {seq.current} is {q} frames, beyond 32 bits")
        frame += q


def format_line(frame, time, stream):
    return f"{frame} {time} " + " ".join(f"{b:02x}" for b in stream)


def trace_file(path, out, ticks=None):
    data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
    song = parse_image(data)
    out.writelines(format_line(frame, time, stream) + "\n" for frame, time, stream in trace(song, ticks))


def main(argv):
    args = argv[1:]
    options = {}
    for name in ("--ticks", "--suffix"):
        if name in args:
            i = args.index(name)
            options[name] = args[i + 1]
            del args[i:i + 2]
    ticks = int(options["--ticks"]) if "--ticks" in options else None
    if not args or (len(args) > 1 and "--suffix" not in options):
        sys.stderr.write(__doc__)
        return 2
    status = 0
    for path in args:
        try:
            if "--suffix" in options:
                with open(path + options["--suffix"], "w") as out:
                    trace_file(path, out, ticks)
            else:
                trace_file(path, sys.stdout, ticks)
        except ImageError as e:
            sys.stderr.write(f"{path}: {e}\n")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
