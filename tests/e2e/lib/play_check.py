#!/usr/bin/env python3
"""Checks of canto-tool play's recorded output, in plain Python.

  play_check.py match RECORDING.raw REFERENCE.wav [FRAME]
      RECORDING: raw s16le stereo at 44,100 Hz (as parec writes it); REFERENCE: 16-bit WAV
      from FRAME on (default 0). Aligns the first sounding frame of each and requires every
      frame of the reference's sound to follow in the recording (see match for the sound
      server's gaps).
  play_check.py head RECORDING.raw REFERENCE.wav SECONDS
      The recording's sound follows the reference's from the first sound of each for at
      least SECONDS; what comes after may differ.
  play_check.py tail RECORDING.raw REFERENCE.wav OFFSET SECONDS
      The recording's sound from some point to its end is one stretch of the reference (a
      render from frame OFFSET on), of at least SECONDS: prints where it begins in both.
  play_check.py brightness RECORDING.raw REFERENCE.wav... START END
      Level of the high frequencies of the recording and of each reference between two song
      frames (the recording's first sound is taken as the first reference's).
  play_check.py gain RECORDING.raw REFERENCE.wav
      Level of the recording's last second of sound against the reference's at the same song
      frames (the first sound of each taken as the same frame), in dB.
  play_check.py onsets RECORDING.raw
      Prints when the sound starts after a pause (above -40 dBFS after 0.3 s below).
  play_check.py level RECORDING.raw
      Prints the RMS level (dBFS) of each quarter second of sound, for finding a change.
"""
import array
import math
import struct
import sys

RATE = 44100


def frames_of_raw(path):
    samples = array.array("h")
    data = open(path, "rb").read()
    samples.frombytes(data[:len(data) // 4 * 4])
    return samples


def frames_of_wav(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif tag == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or fmt[0] != 1 or fmt[1] != 2 or fmt[2] != RATE or fmt[5] != 16:
        raise SystemExit(f"{path}: expected 16-bit stereo PCM at 44,100 Hz")
    samples = array.array("h")
    samples.frombytes(body)
    return samples


def first_sound(samples, start=0):
    for i in range(2 * start, len(samples) - 1, 2):
        if samples[i] or samples[i + 1]:
            return i // 2
    return None


def last_sound(samples):
    for i in range(len(samples) - 2, -1, -2):
        if samples[i] or samples[i + 1]:
            return i // 2
    return None


def find(rec, i, ref, j, span, probe=64):
    """The first reference frame in j .. j + span where the probe frames from rec[i] lie."""
    want = rec[2 * i:2 * (i + probe)]
    for k in range(j, min(j + span, len(ref) // 2 - probe) + 1):
        if ref[2 * k:2 * (k + probe)] == want:
            return k
    return None


def follow(rec, i, ref, j):
    """Compares the recording from frame i with the reference from frame j up to the end of
    either. A sound server whose client stream runs late plays silence and drops what came
    late: where the recording has a run of zero frames (or none) and then goes on a little
    further in the reference, that is counted as a gap. Returns (error or None, frames
    matched, gaps, reference frames not heard, reference frame reached)."""
    rec_end, ref_end = len(rec) // 2, len(ref) // 2
    gaps, skipped, matched, chunk = 0, 0, 0, 4096
    while j < ref_end and i < rec_end:
        n = min(chunk, ref_end - j, rec_end - i)
        if rec[2 * i:2 * (i + n)] == ref[2 * j:2 * (j + n)]:
            i, j, matched = i + n, j + n, matched + n
            continue
        k = 0
        while rec[2 * (i + k)] == ref[2 * (j + k)] and rec[2 * (i + k) + 1] == ref[2 * (j + k) + 1]:
            k += 1
        i, j, matched = i + k, j + k, matched + k
        run = 0
        while i + run < rec_end and not rec[2 * (i + run)] and not rec[2 * (i + run) + 1]:
            run += 1
        if i + run == rec_end:
            break
        resume = find(rec, i + run, ref, j, run + 4096)
        if resume is None:
            return (f"recording frame {i} differs from reference frame {j} ({matched} frames matched, "
                    f"{gaps} gaps before)", matched, gaps, skipped, j)
        gaps, skipped, i, j = gaps + 1, skipped + resume - j, i + run, resume
    return None, matched, gaps, skipped, j


def back(rec, i, ref, j, on, probe=64):
    """From equal frames rec[i] and ref[j], back to where the two stop being equal, over the
    sound server's gaps as follow steps over them: returns that pair of frames."""
    while i > on and j > 0:
        if rec[2 * (i - 1):2 * i] == ref[2 * (j - 1):2 * j]:
            i, j = i - 1, j - 1
            continue
        run = 0
        while i - run > on and not rec[2 * (i - run - 1)] and not rec[2 * (i - run - 1) + 1]:
            run += 1
        end = i - run   # the gap's silence and its dropped frames lie between end and i
        if end - probe < on:
            break
        want = rec[2 * (end - probe):2 * end]
        found = next((k for k in range(j - 1, max(probe, j - run - 4096) - 1, -1)
                      if ref[2 * (k - probe):2 * k] == want), None)
        if found is None:
            break
        i, j = end, found
    return i, j


def report(matched, gaps, skipped, where):
    print(f"{matched} frames ({matched / RATE:.2f} s) identical to the reference {where}"
          + (f"; {gaps} gaps where the sound server ran late ({skipped} frames not heard)" if gaps else ""))
    return 0 if skipped <= (matched + skipped) // 20 else 1


def match(recording_path, reference_path, frame):
    """Every frame of the reference's sound from frame on, in order, in the recording's sound;
    the sound server's gaps (see follow) may cover at most 5 % of it."""
    rec, ref = frames_of_raw(recording_path), frames_of_wav(reference_path)
    i, j = first_sound(rec), first_sound(ref, frame)
    if j is None:
        raise SystemExit("the reference is silent from that frame on")
    if i is None:
        print("the recording is silent")
        return 1
    error, matched, gaps, skipped, j = follow(rec, i, ref, j)
    if error:
        print(error)
        return 1
    if any(ref[2 * j:]):
        print(f"the recording ends {len(ref) // 2 - j} frames before the reference's sound does")
        return 1
    return report(matched, gaps, skipped, "from its first sound")


def head(recording_path, reference_path, minimum):
    """The recording's sound from its first frame on follows the reference's for at least
    minimum seconds (what comes after may differ)."""
    rec, ref = frames_of_raw(recording_path), frames_of_wav(reference_path)
    i, j = first_sound(rec), first_sound(ref)
    if i is None or j is None:
        print("the recording or the reference is silent")
        return 1
    error, matched, gaps, skipped, reached = follow(rec, i, ref, j)
    print(f"the recording follows the reference up to its frame {reached}" + (f"; then {error}" if error else ""))
    return report(matched, gaps, skipped, "from its first sound") or (matched < minimum * RATE)


def tail(recording_path, reference_path, offset, minimum):
    """The recording's sound from some point to its end as one stretch of the reference (a
    render from frame offset on) of at least minimum seconds: the stretch is found by a probe
    half a second before the recording's end (moved on past a gap of the server when it falls
    into one), followed back (see back), then forward to the end."""
    rec, ref = frames_of_raw(recording_path), frames_of_wav(reference_path)
    on, off = first_sound(rec), last_sound(rec)
    if on is None:
        print("the recording is silent")
        return 1
    probe = 1024
    at = None
    for probe_at in range(max(on, off - RATE // 2), off - probe, RATE // 20):
        want = rec[2 * probe_at:2 * (probe_at + probe)]
        at = next((k for k in range(len(ref) // 2 - probe) if ref[2 * k:2 * (k + probe)] == want), None)
        if at is not None:
            break
    if at is None:
        print(f"no stretch of {minimum} s at the end of the recording lies in the reference")
        return 1
    i, j = back(rec, probe_at, ref, at, on)
    error, matched, gaps, skipped, _ = follow(rec, i, ref, j)
    if error:
        print(error)
        return 1
    print(f"from {(i - on) / RATE:.3f} s after its first sound the recording is the reference from frame "
          f"{offset + j} ({(offset + j) / RATE:.3f} s)")
    return report(matched, gaps, skipped, "to the recording's end") or (matched < minimum * RATE)


def brightness(recording_path, reference_paths, start, end):
    """The level of the recording's high frequencies (first differences) from song frame start
    to end, next to that of each reference there, in dB; the recording's song frames are
    counted from its first sound as the first reference's are."""
    rec = frames_of_raw(recording_path)
    refs = [frames_of_wav(path) for path in reference_paths]
    shift = first_sound(rec) - first_sound(refs[0])

    def level(samples, a, b):
        total = sum((samples[i] - samples[i - 2]) ** 2 for i in range(2 * a + 2, 2 * b))
        return 10 * math.log10(total / max(1, 2 * (b - a)) + 1e-9)

    print(f"recording {level(rec, start + shift, end + shift):.2f} dB; references "
          + " ".join(f"{level(r, start, end):.2f}" for r in refs) + " dB")
    return 0


def gain(recording_path, reference_path):
    """Prints the level of the recording's last second of sound, less the reference's there."""
    rec, ref = frames_of_raw(recording_path), frames_of_wav(reference_path)
    on, off = first_sound(rec), last_sound(rec)
    shift = on - first_sound(ref)
    a, b = max(on, off - RATE), off

    def power(samples, start, end):
        return sum(v * v for v in samples[2 * start:2 * end]) + 1e-9

    print(f"{10 * math.log10(power(rec, a, b) / power(ref, a - shift, b - shift)):.2f} dB")
    return 0


def onsets(recording_path):
    """Prints the times (seconds from the recording's start) where the sound rises above
    -40 dBFS in 5 ms windows after at least 0.3 s below it."""
    rec = frames_of_raw(recording_path)
    window, quiet_needed = RATE // 200, 60
    threshold = (32768 * 10 ** (-40 / 20)) ** 2
    quiet = quiet_needed
    for w in range(0, len(rec) // 2 - window + 1, window):
        chunk = rec[2 * w:2 * (w + window)]
        loud = sum(v * v for v in chunk) / len(chunk) > threshold
        if loud and quiet >= quiet_needed:
            print(f"{w / RATE:.4f}")
        quiet = 0 if loud else quiet + 1
    return 0


def level(recording_path):
    rec = frames_of_raw(recording_path)
    window = RATE // 4
    on = first_sound(rec) or 0
    for w in range(on, len(rec) // 2 - window + 1, window):
        chunk = rec[2 * w:2 * (w + window)]
        power = sum(v * v for v in chunk) / len(chunk)
        print(f"{(w - on) / RATE:7.2f} {10 * math.log10(power / 32768 ** 2 + 1e-12):7.1f}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "match":
        sys.exit(match(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 0))
    if len(sys.argv) == 5 and sys.argv[1] == "head":
        sys.exit(head(sys.argv[2], sys.argv[3], float(sys.argv[4])))
    if len(sys.argv) == 6 and sys.argv[1] == "tail":
        sys.exit(tail(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])))
    if len(sys.argv) >= 6 and sys.argv[1] == "brightness":
        sys.exit(brightness(sys.argv[2], sys.argv[3:-2], int(sys.argv[-2]), int(sys.argv[-1])))
    if len(sys.argv) == 4 and sys.argv[1] == "gain":
        sys.exit(gain(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "onsets":
        sys.exit(onsets(sys.argv[2]))
    if len(sys.argv) == 3 and sys.argv[1] == "level":
        sys.exit(level(sys.argv[2]))
    raise SystemExit(__doc__)
