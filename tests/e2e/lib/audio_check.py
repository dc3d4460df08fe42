#!/usr/bin/env python3
"""Audio checks for the end-to-end scripts, in plain Python.

  audio_check.py correlate RECORDING.raw REFERENCE.wav SECONDS
      RECORDING: raw s16le stereo at 44,100 Hz (as parec writes it); REFERENCE: 16-bit WAV.
      Finds where the reference lies in the recording and prints the lag (recording frame
      minus reference frame), its drift and larger skips, the overlap compared (at most
      SECONDS) and the mean correlation of quarter-second windows, each aligned on its own.
  audio_check.py hash FILE.wav
      Prints the FNV-1a 64-bit hash of the WAV's sample data and its frame count (stereo).
"""
import array
import math
import operator
import struct
import sys


def wav_chunks(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks.setdefault(tag, data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return chunks


def mono(samples):
    """Left plus right of interleaved stereo 16-bit samples."""
    return [samples[i] + samples[i + 1] for i in range(0, len(samples) - 1, 2)]


def onset(signal, threshold):
    for i, v in enumerate(signal):
        if abs(v) > threshold:
            return i
    return None


def dot(a, b):
    return sum(map(operator.mul, a, b))


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    saa, sbb = dot(a, a), dot(b, b)
    return dot(a, b) / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else 0.0


def decimate(signal, factor):
    return [sum(signal[i:i + factor]) for i in range(0, len(signal) - factor + 1, factor)]


def best_lag(probe, signal, lags):
    """The lag (index into signal) where probe matches best, and that correlation."""
    best, best_r = None, -2.0
    for lag in lags:
        if lag < 0 or lag + len(probe) > len(signal):
            continue
        r = correlation(probe, signal[lag:lag + len(probe)])
        if r > best_r:
            best, best_r = lag, r
    return best, best_r


def correlate(recording_path, reference_path, seconds):
    rec = array.array("h")
    rec.frombytes(open(recording_path, "rb").read())
    chunks = wav_chunks(reference_path)
    fmt = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    if fmt[0] != 1 or fmt[1] != 2 or fmt[2] != 44100 or fmt[5] != 16:
        raise SystemExit(f"{reference_path}: expected 16-bit stereo PCM at 44,100 Hz")
    ref = array.array("h")
    ref.frombytes(chunks[b"data"])
    rec, ref = mono(rec), mono(ref)
    peak = max((abs(v) for v in ref), default=0)
    if peak == 0:
        raise SystemExit("the reference render is silent")
    start = onset(rec, max(peak // 50, 8))
    if start is None:
        print("lag=none correlation=0 (the recording is silent)")
        return
    # A quarter second of the recording, from half a second after its sound begins, is looked
    # up in the whole reference: first at a sixteenth of the rate, then to the exact frame.
    # The recording may begin before the piece (silence) or after it (a sound server that
    # starts late), so the lag may have either sign.
    factor, length = 16, 11025
    probe_at = start + 22050
    probe = rec[probe_at:probe_at + length]
    if len(probe) < length:
        raise SystemExit("the recording is too short")
    coarse, _ = best_lag(decimate(probe, factor), decimate(ref, factor),
                         range(0, len(ref) // factor))
    if coarse is None:
        raise SystemExit("the reference is too short")
    found, _ = best_lag(probe[:4410], ref, range(coarse * factor - 2 * factor, coarse * factor + 2 * factor))
    lag = probe_at - found   # recording index minus reference index
    # The sound path under Wine drops frames now and then (a few, or a few hundred when the
    # machine is busy), so the lag is followed window by window (a quarter second each) and
    # the windows' correlations are averaged. A window is first looked for within 48 frames
    # of the last lag, then, if that finds no match, within a second either way.
    first = max(0, -lag)
    end = min(int(seconds * 44100), len(ref), len(rec) - lag - 48)
    window, results, drift_start, skips = 11025, [], lag, 0
    rec_coarse = decimate(rec, factor)
    for at in range(first, end - window + 1, window):
        probe = ref[at:at + 2205]
        found, r = best_lag(probe, rec, range(at + lag - 48, at + lag + 49))
        if r < 0.9:
            low = max(0, (at + lag - 44100) // factor)
            coarse, _ = best_lag(decimate(probe, factor), rec_coarse,
                                 range(low, (at + lag + 44100) // factor))
            if coarse is not None:
                wide, r_wide = best_lag(probe, rec, range(coarse * factor - 2 * factor,
                                                          coarse * factor + 2 * factor))
                if r_wide > r:
                    found, r = wide, r_wide
                    skips += 1
        if found is not None:
            lag = found - at
        results.append(correlation(ref[at:at + window], rec[at + lag:at + lag + window]))
    if not results:
        raise SystemExit("the recording and the reference do not overlap")
    r = sum(results) / len(results)
    n = len(results) * window
    rms = math.sqrt(dot(ref[first:first + n], ref[first:first + n]) / max(n, 1)) / 65536.0
    db = 20 * math.log10(rms) if rms > 0 else -math.inf
    print(f"lag={drift_start} drift={lag - drift_start} skips={skips} compared={n / 44100:.2f}s correlation={r:.4f} "
          f"worst_window={min(results):.4f} reference_rms={db:.1f}dBFS")


def wav_hash(path):
    data = wav_chunks(path)[b"data"]
    h = 14695981039346656037
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    print(f"{h:016x} {len(data) // 8}")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "correlate":
        correlate(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif len(sys.argv) == 3 and sys.argv[1] == "hash":
        wav_hash(sys.argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
