#!/usr/bin/env python3
"""Audio checks for the end-to-end scripts, in plain Python.

  audio_check.py correlate RECORDING.raw REFERENCE.wav SECONDS
      RECORDING: raw s16le stereo at 44,100 Hz (as parec writes it); REFERENCE: 16-bit WAV.
      Finds where the reference starts in the recording and prints
      "lag=<frames> correlation=<r> reference_rms=<dBFS>" for SECONDS of overlap.
  audio_check.py hash FILE.wav
      Prints the FNV-1a 64-bit hash of the WAV's sample data and its frame count (stereo).
"""
import array
import math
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


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    sab = sum(x * y for x, y in zip(a, b))
    saa = sum(x * x for x in a)
    sbb = sum(y * y for y in b)
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else 0.0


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
    # Both begin in exact digital silence, so the first sample above a small threshold marks
    # the start of the piece to within a few frames; a short correlation search refines it.
    threshold = max(peak // 50, 8)
    start_ref, start_rec = onset(ref, threshold), onset(rec, threshold)
    if start_rec is None:
        print("lag=none correlation=0 (the recording is silent)")
        return
    window = 4410
    best_lag, best_r = 0, -2.0
    base = start_rec - start_ref
    probe = ref[start_ref:start_ref + window]
    for lag in range(base - 64, base + 65):
        if lag < 0 or lag + start_ref + window > len(rec):
            continue
        r = correlation(probe, rec[lag + start_ref:lag + start_ref + window])
        if r > best_r:
            best_lag, best_r = lag, r
    n = min(int(seconds * 44100), len(ref), len(rec) - best_lag)
    r = correlation(ref[:n], rec[best_lag:best_lag + n])
    rms = math.sqrt(sum(v * v for v in ref[:n]) / max(n, 1)) / 65536.0
    db = 20 * math.log10(rms) if rms > 0 else -math.inf
    print(f"lag={best_lag} correlation={r:.4f} reference_rms={db:.1f}")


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
