#!/usr/bin/env python3
"""Writes the General MIDI sound set made of Canto's own synth: data/gm_bank.toml (the 128
melodic programs, program N = General MIDI program N + 1 as players count them) and
data/gm_drum_kit.toml (the drum programs and the map of General MIDI drum keys onto them).

Each of the 16 families has one template; its eight members change a few bytes of it.
Every melodic program plays General MIDI pitch (transpose 76: note 60 sounds at 261.6 Hz),
takes its loudness from the note velocity and the channel volume from controller 7.

Usage: make_gm_bank.py [OUT_DIR]   (default: the directory of this script)
"""
import os
import sys

VELOCITY = {"source": "velocity", "amount": 120, "destination": "envelope1.amplify"}
VOLUME = {"source": "controller7", "amount": 96, "destination": "channelVolume"}


def mod(source, amount, destination):
    return {"source": source, "amount": amount, "destination": destination}


def vibrato(amount=66):
    # LFO 1 (a 5 Hz sine) on the pitch of all three oscillators.
    return [mod("lfo1", amount, f"oscillator{k}.transpose") for k in (1, 2, 3)]


VIBRATO_LFO = {"lfo1.mode": 3, "lfo1.rate": 76, "lfo1.polarity": 2, "lfo1.amplify": 12}


def program(base, **changes):
    """A template with some bytes changed; keys use '_' for '.' ('filter1_cutoff')."""
    p = {k: v for k, v in base.items() if k != "modulation"}
    entries = list(base.get("modulation", []))
    for key, value in changes.items():
        if key == "modulation":
            entries = value
        elif key == "extra":
            entries = entries + value
        else:
            p[key.replace("_", ".")] = value
    p["modulation"] = entries
    return p


# Families: a template each, then the members' changes in General MIDI order.
piano = {
    "maxPoly": 8, "transpose": 76,
    "oscillator1.mode": 2, "oscillator1.color": 40, "oscillator1.volume": 34,
    "oscillator2.mode": 1, "oscillator2.color": 100, "oscillator2.detune": 68, "oscillator2.volume": 30,
    "oscillator3.mode": 3, "oscillator3.volume": 30,
    "filter1.mode": 1, "filter1.cutoff": 62, "filter1.resonance": 10,
    "envelope1.decay": 74, "envelope1.sustain": 70, "envelope1.sustainTime": 61, "envelope1.release": 52,
    "envelope2.decay": 66, "envelope2.sustain": 20, "envelope2.release": 52, "envelope2.amplify": 90,
    "aux1Send": 28,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 100, "filter1.cutoff"), mod("velocity", 76, "filter1.cutoff")],
}
fm_piano = program(piano, oscillator1_mode=3, oscillator1_transpose=64, oscillator1_volume=40,
                   oscillator2_mode=5, oscillator2_volume=70, oscillator3_mode=3, oscillator3_volume=16,
                   filter1_mode=0, chorus_amount=90, chorus_delayLeft=30, chorus_delayRight=44,
                   chorus_modRate=56, chorus_modDepth=6,
                   modulation=[VELOCITY, VOLUME, mod("envelope2", 100, "oscillator1.volume")])
pianos = [
    program(piano),
    program(piano, filter1_cutoff=74),
    program(piano, filter1_cutoff=70, oscillator1_color=30, aux2Send=10),
    program(piano, oscillator2_detune=78, oscillator3_detune=54, filter1_cutoff=72),
    program(fm_piano),
    program(fm_piano, oscillator1_transpose=76, envelope2_decay=56),
    program(piano, oscillator1_color=16, oscillator2_mode=2, oscillator2_color=24, filter1_mode=3,
            filter1_cutoff=50, envelope1_decay=64, envelope1_sustain=30, envelope1_release=40,
            modulation=[VELOCITY, VOLUME]),
    program(piano, oscillator1_color=28, oscillator2_mode=0, oscillator3_mode=0, oscillator1_volume=60,
            filter1_mode=2, filter1_cutoff=70, filter1_resonance=60, envelope1_decay=60, envelope1_sustain=30,
            envelope1_release=36, envelope2_decay=50),
]

bell = {
    "maxPoly": 8, "transpose": 76,
    "oscillator1.mode": 3, "oscillator1.transpose": 88, "oscillator1.volume": 30,
    "oscillator2.mode": 5, "oscillator2.volume": 76,
    "envelope1.decay": 70, "envelope1.sustain": 30, "envelope1.sustainTime": 58, "envelope1.release": 60,
    "envelope2.decay": 58, "envelope2.sustain": 10, "envelope2.release": 60, "envelope2.amplify": 90,
    "aux1Send": 40, "aux2Send": 20,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 100, "oscillator1.volume")],
}
mallet = program(bell, oscillator1_transpose=64, oscillator1_volume=0, oscillator2_mode=3, oscillator2_volume=70,
                 oscillator3_mode=1, oscillator3_transpose=76, oscillator3_volume=14, envelope1_decay=56,
                 envelope1_sustain=0, envelope1_release=50, modulation=[VELOCITY, VOLUME])
chromatic = [
    program(bell, oscillator1_transpose=100, envelope1_decay=64),
    program(bell, oscillator1_transpose=92, envelope1_decay=66, transpose=88),
    program(bell, oscillator1_transpose=100, envelope1_decay=60, oscillator3_mode=3, oscillator3_transpose=88,
            oscillator3_volume=12),
    program(mallet, envelope1_decay=72, envelope1_sustain=20, lfo2_mode=3, lfo2_rate=70, lfo2_amplify=30,
            extra=[mod("lfo2", 54, "oscillator2.volume")]),
    program(mallet, envelope1_decay=52),
    program(mallet, transpose=88, envelope1_decay=48, oscillator3_volume=24),
    program(bell, oscillator1_transpose=86, oscillator1_detune=24, envelope1_decay=80, envelope1_sustainTime=62),
    program(piano, oscillator1_color=50, oscillator2_detune=74, filter1_cutoff=80, envelope1_decay=66,
            envelope1_sustain=20, envelope1_release=56),
]

organ = {
    "maxPoly": 8, "transpose": 76,
    "oscillator1.mode": 3, "oscillator1.volume": 40,
    "oscillator2.mode": 3, "oscillator2.transpose": 76, "oscillator2.volume": 28,
    "oscillator3.mode": 3, "oscillator3.transpose": 83, "oscillator3.volume": 18,
    "envelope1.attack": 8, "envelope1.release": 30,
    "aux1Send": 30,
    "chorus.amount": 80, "chorus.delayLeft": 30, "chorus.delayRight": 40, "chorus.modRate": 70, "chorus.modDepth": 4,
    "modulation": [VELOCITY, VOLUME],
}
organs = [
    program(organ),
    program(organ, oscillator3_transpose=88, envelope2_decay=50, envelope2_sustain=0, envelope2_amplify=60,
            extra=[mod("envelope2", 110, "oscillator3.volume")]),
    program(organ, oscillator1_mode=1, oscillator1_color=64, oscillator1_volume=30, fxOrder=1,
            channelDistortion_mode=1, channelDistortion_inputGain=44, channelDistortion_param1=90),
    program(organ, oscillator1_mode=2, oscillator1_volume=24, oscillator2_mode=2, oscillator2_transpose=52,
            oscillator2_volume=20, oscillator3_transpose=76, envelope1_attack=40, envelope1_release=56, aux1Send=60,
            filter1_mode=1, filter1_cutoff=90),
    program(organ, oscillator1_mode=2, oscillator1_color=40, oscillator1_volume=30, oscillator2_mode=0,
            oscillator3_mode=0, filter1_mode=1, filter1_cutoff=80, envelope1_attack=30),
    program(organ, oscillator1_mode=2, oscillator1_color=50, oscillator1_volume=28, oscillator2_mode=2,
            oscillator2_transpose=64, oscillator2_detune=70, oscillator2_volume=28, oscillator3_mode=0,
            filter1_mode=1, filter1_cutoff=86, envelope1_attack=24, lfo2_mode=3, lfo2_rate=72, lfo2_amplify=20,
            extra=[mod("lfo2", 60, "oscillator1.volume")]),
    program(organ, maxPoly=4, oscillator1_mode=2, oscillator1_color=30, oscillator1_volume=40, oscillator2_mode=0,
            oscillator3_mode=0, filter1_mode=2, filter1_cutoff=88, filter1_resonance=30, envelope1_attack=20,
            **VIBRATO_LFO, extra=vibrato()),
    program(organ, oscillator1_mode=2, oscillator1_color=44, oscillator1_volume=28, oscillator2_mode=2,
            oscillator2_transpose=64, oscillator2_detune=58, oscillator2_volume=28, oscillator3_mode=0,
            filter1_mode=1, filter1_cutoff=82, envelope1_attack=24),
]

guitar = {
    "maxPoly": 6, "transpose": 76,
    "oscillator1.mode": 1, "oscillator1.color": 30, "oscillator1.volume": 66,
    "oscillator2.mode": 2, "oscillator2.color": 20, "oscillator2.detune": 66, "oscillator2.volume": 28,
    "filter1.mode": 1, "filter1.cutoff": 56, "filter1.resonance": 20,
    "envelope1.decay": 70, "envelope1.sustain": 40, "envelope1.sustainTime": 59, "envelope1.release": 44,
    "envelope2.decay": 56, "envelope2.sustain": 10, "envelope2.release": 44, "envelope2.amplify": 100,
    "aux1Send": 26,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 100, "filter1.cutoff")],
}
driven = program(guitar, maxPoly=4, oscillator1_color=110, oscillator2_color=40, filter1_cutoff=70,
                 envelope1_sustain=90, envelope1_sustainTime=62, distortion_mode=1, distortion_inputGain=56,
                 distortion_param1=60, aux1Send=30)
guitars = [
    program(guitar),
    program(guitar, oscillator1_color=12, filter1_cutoff=66, oscillator2_volume=30),
    program(guitar, oscillator1_color=50, filter1_cutoff=48, envelope2_amplify=70, envelope1_sustainTime=61),
    program(guitar, oscillator1_mode=2, oscillator1_color=40, oscillator1_volume=36, filter1_cutoff=68,
            chorus_amount=90, chorus_delayLeft=30, chorus_delayRight=44, chorus_modRate=56, chorus_modDepth=6),
    program(guitar, envelope1_decay=50, envelope1_sustain=0, envelope1_release=30, filter1_cutoff=50),
    program(driven),
    program(driven, distortion_inputGain=68, distortion_param1=50, filter1_cutoff=64),
    program(guitar, oscillator1_mode=3, oscillator1_transpose=76, oscillator2_mode=3, oscillator2_transpose=83,
            oscillator2_volume=30, filter1_mode=0, envelope1_decay=76, envelope1_sustain=10),
]

bass = {
    "maxPoly": 2, "transpose": 76, "keySync": 1,
    "oscillator1.mode": 2, "oscillator1.color": 50, "oscillator1.volume": 34,
    "oscillator2.mode": 3, "oscillator2.volume": 56,
    "filter1.mode": 1, "filter1.cutoff": 44, "filter1.resonance": 40,
    "envelope1.decay": 64, "envelope1.sustain": 80, "envelope1.sustainTime": 61, "envelope1.release": 34,
    "envelope2.decay": 50, "envelope2.sustain": 10, "envelope2.release": 34, "envelope2.amplify": 100,
    "boost": 12,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 96, "filter1.cutoff")],
}
basses = [
    program(bass, oscillator1_mode=1, oscillator1_color=64, filter1_cutoff=36, envelope1_sustain=40),
    program(bass),
    program(bass, oscillator1_color=30, filter1_cutoff=52, envelope2_amplify=110),
    program(bass, oscillator1_mode=1, oscillator1_color=64, filter1_cutoff=40, envelope1_sustain=100,
            envelope2_amplify=40),
    program(bass, oscillator1_color=20, filter1_cutoff=60, filter1_resonance=60, envelope2_decay=40),
    program(bass, oscillator1_color=24, filter1_cutoff=64, filter1_resonance=64, envelope2_decay=36),
    program(bass, oscillator1_mode=1, oscillator1_color=120, filter1_cutoff=40, filter1_resonance=80,
            envelope2_amplify=110, distortion_mode=1, distortion_inputGain=44, distortion_param1=90),
    program(bass, oscillator1_mode=2, oscillator1_color=64, oscillator2_mode=1, oscillator2_color=120,
            oscillator2_detune=70, oscillator2_volume=40, filter1_cutoff=48, filter1_resonance=70),
]

strings = {
    "maxPoly": 6, "transpose": 76,
    "oscillator1.mode": 1, "oscillator1.color": 110, "oscillator1.volume": 44,
    "oscillator2.mode": 1, "oscillator2.color": 116, "oscillator2.detune": 70, "oscillator2.volume": 36,
    "filter1.mode": 1, "filter1.cutoff": 76, "filter1.resonance": 20,
    "envelope1.attack": 48, "envelope1.decay": 60, "envelope1.sustain": 110, "envelope1.release": 62,
    "lfo1.mode": 3, "lfo1.rate": 74, "lfo1.polarity": 2, "lfo1.amplify": 12,
    "aux1Send": 40,
    "modulation": [VELOCITY, VOLUME] + vibrato(),
}
strings_family = [
    program(strings, filter1_cutoff=82),
    program(strings, filter1_cutoff=76),
    program(strings, filter1_cutoff=68),
    program(strings, filter1_cutoff=60, boost=10),
    program(strings, lfo2_mode=1, lfo2_rate=92, lfo2_amplify=60, extra=[mod("lfo2", 40, "envelope1.amplify")]),
    program(strings, maxPoly=8, oscillator1_mode=1, oscillator1_color=64, envelope1_attack=0, envelope1_decay=52,
            envelope1_sustain=0, envelope1_release=40, modulation=[VELOCITY, VOLUME]),
    program(guitar, maxPoly=8, oscillator1_color=64, oscillator2_mode=3, oscillator2_volume=30,
            filter1_cutoff=70, envelope1_decay=76, envelope1_sustain=10, envelope1_release=58, aux1Send=50),
    program(bass, maxPoly=2, oscillator1_mode=3, oscillator1_volume=90, oscillator2_mode=4, oscillator2_transpose=90,
            oscillator2_volume=20, filter1_cutoff=60, envelope1_decay=72, envelope1_sustain=0, envelope1_release=60,
            envelope2_decay=44, envelope2_sustain=0, envelope2_amplify=127, aux1Send=40,
            extra=[mod("envelope2", 68, "oscillator1.transpose")]),
]

ensemble = program(strings, maxPoly=8, envelope1_attack=60, envelope1_release=66, filter1_cutoff=74,
                   oscillator3_mode=1, oscillator3_color=110, oscillator3_detune=58, oscillator3_volume=30,
                   chorus_amount=96, chorus_delayLeft=40, chorus_delayRight=56, chorus_modRate=50,
                   chorus_modDepth=8, chorus_modPhase=96, aux1Send=50)
choir = program(ensemble, oscillator1_mode=1, oscillator1_color=64, oscillator2_mode=1, oscillator2_color=64,
                oscillator3_mode=4, oscillator3_transpose=100, oscillator3_color=60, oscillator3_volume=6,
                filter1_mode=2, filter1_cutoff=74, filter1_resonance=70, filter2_mode=2, filter2_cutoff=90,
                filter2_resonance=80, filterRouting=2)
ensembles = [
    program(ensemble),
    program(ensemble, envelope1_attack=70, filter1_cutoff=68),
    program(ensemble, oscillator1_mode=2, oscillator1_color=40, filter1_cutoff=70, filter1_resonance=40,
            envelope1_attack=56),
    program(ensemble, oscillator1_mode=2, oscillator1_color=50, filter1_cutoff=64, envelope1_attack=66),
    program(choir),
    program(choir, filter1_cutoff=66, filter2_cutoff=82),
    program(choir, oscillator1_mode=3, filter1_cutoff=80, envelope1_attack=50),
    program(ensemble, oscillator3_transpose=71, envelope1_attack=0, envelope1_decay=52, envelope1_sustain=0,
            envelope1_release=50, filter1_cutoff=90, modulation=[VELOCITY, VOLUME]),
]

brass = {
    "maxPoly": 6, "transpose": 76,
    "oscillator1.mode": 1, "oscillator1.color": 120, "oscillator1.volume": 50,
    "oscillator2.mode": 1, "oscillator2.color": 124, "oscillator2.detune": 67, "oscillator2.volume": 30,
    "filter1.mode": 1, "filter1.cutoff": 50, "filter1.resonance": 30,
    "envelope1.attack": 30, "envelope1.decay": 60, "envelope1.sustain": 100, "envelope1.release": 44,
    "envelope2.attack": 44, "envelope2.decay": 60, "envelope2.sustain": 80, "envelope2.release": 44,
    "envelope2.amplify": 80,
    "lfo1.mode": 3, "lfo1.rate": 76, "lfo1.polarity": 2, "lfo1.amplify": 8,
    "aux1Send": 34,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 100, "filter1.cutoff"), mod("velocity", 80, "filter1.cutoff")]
    + vibrato(),
}
brasses = [
    program(brass, filter1_cutoff=56),
    program(brass, filter1_cutoff=44, transpose=76),
    program(brass, filter1_cutoff=36, boost=12),
    program(brass, filter1_cutoff=34, filter1_resonance=76, envelope2_amplify=50),
    program(brass, filter1_cutoff=40, envelope1_attack=40, envelope2_amplify=50, aux1Send=50),
    program(brass, maxPoly=8, oscillator3_mode=1, oscillator3_color=120, oscillator3_detune=60,
            oscillator3_volume=30),
    program(brass, oscillator1_mode=2, oscillator1_color=40, filter1_resonance=60, envelope1_attack=20),
    program(brass, filter1_resonance=70, envelope2_decay=56, envelope2_sustain=40, envelope1_attack=24),
]

reed = {
    "maxPoly": 4, "transpose": 76,
    "oscillator1.mode": 2, "oscillator1.color": 44, "oscillator1.volume": 44,
    "oscillator2.mode": 4, "oscillator2.transpose": 100, "oscillator2.color": 40, "oscillator2.volume": 5,
    "filter1.mode": 1, "filter1.cutoff": 66, "filter1.resonance": 40,
    "envelope1.attack": 24, "envelope1.decay": 60, "envelope1.sustain": 110, "envelope1.release": 40,
    "lfo1.mode": 3, "lfo1.rate": 74, "lfo1.polarity": 2, "lfo1.amplify": 10,
    "aux1Send": 30,
    "modulation": [VELOCITY, VOLUME, mod("velocity", 80, "filter1.cutoff")] + vibrato(),
}
reeds = [
    program(reed, filter1_cutoff=74),
    program(reed, filter1_cutoff=68),
    program(reed, filter1_cutoff=62),
    program(reed, filter1_cutoff=56, boost=8),
    program(reed, oscillator1_color=20, filter1_mode=2, filter1_cutoff=80, filter1_resonance=70),
    program(reed, oscillator1_color=24, filter1_mode=2, filter1_cutoff=74, filter1_resonance=70),
    program(reed, oscillator1_color=28, filter1_mode=2, filter1_cutoff=62, filter1_resonance=60),
    program(reed, oscillator1_color=64, filter1_cutoff=64, filter1_resonance=20),
]

pipe = {
    "maxPoly": 4, "transpose": 76,
    "oscillator1.mode": 3, "oscillator1.volume": 58,
    "oscillator2.mode": 4, "oscillator2.transpose": 104, "oscillator2.color": 70, "oscillator2.volume": 12,
    "oscillator3.mode": 1, "oscillator3.transpose": 76, "oscillator3.volume": 8,
    "envelope1.attack": 36, "envelope1.decay": 60, "envelope1.sustain": 110, "envelope1.release": 44,
    "envelope2.decay": 44, "envelope2.sustain": 10, "envelope2.amplify": 100,
    "lfo1.mode": 3, "lfo1.rate": 76, "lfo1.polarity": 2, "lfo1.amplify": 10,
    "aux1Send": 44,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 80, "oscillator2.volume")] + vibrato(),
}
pipes = [
    program(pipe, transpose=88),
    program(pipe),
    program(pipe, oscillator3_volume=16, oscillator2_volume=8),
    program(pipe, oscillator2_volume=24, oscillator2_color=90, aux1Send=56),
    program(pipe, oscillator2_volume=30, oscillator2_transpose=96, envelope1_attack=44),
    program(pipe, oscillator2_volume=26, envelope1_attack=40, lfo1_amplify=16),
    program(pipe, oscillator2_volume=4, oscillator3_mode=0, transpose=88),
    program(pipe, oscillator2_volume=6, oscillator3_mode=3, oscillator3_transpose=83, oscillator3_volume=10),
]

lead = {
    "maxPoly": 2, "transpose": 76,
    "oscillator1.mode": 2, "oscillator1.color": 64, "oscillator1.volume": 44,
    "oscillator2.mode": 2, "oscillator2.color": 64, "oscillator2.detune": 70, "oscillator2.volume": 30,
    "filter1.mode": 1, "filter1.cutoff": 84, "filter1.resonance": 40,
    "envelope1.attack": 4, "envelope1.decay": 60, "envelope1.sustain": 100, "envelope1.release": 44,
    "lfo1.mode": 3, "lfo1.keySync": 1, "lfo1.rate": 76, "lfo1.polarity": 2, "lfo1.amplify": 10,
    "aux1Send": 30, "aux2Send": 30,
    "modulation": [VELOCITY, VOLUME] + vibrato(),
}
leads = [
    program(lead),
    program(lead, oscillator1_mode=1, oscillator1_color=124, oscillator2_mode=1, oscillator2_color=124),
    program(pipe, maxPoly=2, oscillator2_volume=20, oscillator3_volume=20),
    program(lead, oscillator1_mode=1, oscillator1_color=100, oscillator2_mode=4, oscillator2_transpose=110,
            oscillator2_volume=20, envelope2_decay=40, envelope2_sustain=0, envelope2_amplify=100,
            extra=[mod("envelope2", 100, "oscillator2.volume")]),
    program(lead, oscillator1_mode=1, oscillator1_color=120, distortion_mode=1, distortion_inputGain=60,
            distortion_param1=60),
    program(choir, maxPoly=2),
    program(lead, oscillator1_mode=1, oscillator1_color=124, oscillator2_mode=1, oscillator2_color=124,
            oscillator2_transpose=71),
    program(lead, oscillator1_mode=1, oscillator1_color=124, oscillator2_transpose=52, oscillator2_volume=40,
            filter1_cutoff=74),
]

pad = {
    "maxPoly": 8, "transpose": 76,
    "oscillator1.mode": 1, "oscillator1.color": 100, "oscillator1.volume": 40,
    "oscillator2.mode": 1, "oscillator2.color": 100, "oscillator2.detune": 74, "oscillator2.volume": 40,
    "oscillator3.mode": 2, "oscillator3.color": 40, "oscillator3.transpose": 52, "oscillator3.volume": 24,
    "filter1.mode": 1, "filter1.cutoff": 80, "filter1.resonance": 30,
    "envelope1.attack": 70, "envelope1.decay": 60, "envelope1.sustain": 110, "envelope1.release": 72,
    "envelope2.attack": 90, "envelope2.decay": 70, "envelope2.sustain": 60, "envelope2.release": 72,
    "envelope2.amplify": 60,
    "lfo2.mode": 1, "lfo2.rate": 40, "lfo2.polarity": 2, "lfo2.amplify": 24,
    "aux1Send": 40, "aux2Send": 20,
    "chorus.amount": 96, "chorus.delayLeft": 40, "chorus.delayRight": 56, "chorus.modRate": 50,
    "chorus.modDepth": 8, "chorus.modPhase": 96,
    "modulation": [VELOCITY, VOLUME, mod("envelope2", 80, "filter1.cutoff"), mod("lfo2", 72, "filter1.cutoff")],
}
pads = [
    program(pad, oscillator1_mode=3, oscillator2_mode=5, oscillator2_volume=50, filter1_mode=0),
    program(pad, filter1_cutoff=66),
    program(pad, oscillator3_mode=1, oscillator3_transpose=64, envelope1_attack=40, filter1_cutoff=76),
    program(choir, envelope1_attack=72),
    program(pad, oscillator1_mode=2, oscillator1_color=60, filter1_mode=2, filter1_cutoff=70,
            filter1_resonance=60),
    program(pad, oscillator1_mode=2, oscillator1_color=20, oscillator2_mode=2, oscillator2_color=20,
            filter1_resonance=70),
    program(pad, oscillator3_mode=3, oscillator3_transpose=76, filter1_cutoff=86),
    program(pad, filter1_resonance=80, lfo2_rate=50, lfo2_amplify=60),
]

fx = program(pad, maxPoly=6, aux1Send=60, aux2Send=50)
effects = [
    program(fx, oscillator1_mode=4, oscillator1_transpose=110, oscillator1_color=40, oscillator2_mode=3,
            oscillator3_mode=0, envelope1_attack=0, envelope1_decay=60, envelope1_sustain=20),
    program(fx, filter1_cutoff=70),
    program(bell, aux1Send=60, aux2Send=40, oscillator3_mode=1, oscillator3_volume=16, envelope1_release=66),
    program(fx, oscillator3_mode=4, oscillator3_transpose=100, oscillator3_volume=10),
    program(fx, filter1_cutoff=96, oscillator3_mode=3, oscillator3_transpose=88),
    program(fx, lfo2_mode=4, lfo2_rate=70, lfo2_amplify=80, filter1_resonance=80),
    program(fx, aux2Send=100, envelope1_attack=20),
    program(fx, lfo1_mode=3, lfo1_rate=50, lfo1_polarity=2, lfo1_amplify=40,
            extra=[mod("lfo1", 70, "oscillator1.transpose")]),
]

ethnics = [
    program(guitar, oscillator1_color=10, filter1_mode=5, filter1_cutoff=80, filter1_resonance=80),
    program(guitar, oscillator1_mode=2, oscillator1_color=20, filter1_cutoff=76, envelope1_decay=60,
            envelope1_sustain=10),
    program(guitar, oscillator1_color=16, filter1_cutoff=72, envelope1_decay=62, envelope1_sustain=0),
    program(guitar, oscillator1_color=40, filter1_cutoff=70, envelope1_decay=66, envelope1_sustain=10),
    program(mallet, oscillator2_mode=3, oscillator3_mode=3, oscillator3_transpose=88, envelope1_decay=58),
    program(reed, maxPoly=3, oscillator1_color=24, oscillator3_mode=2, oscillator3_transpose=52,
            oscillator3_volume=30, envelope1_attack=10, filter1_cutoff=76),
    program(strings, maxPoly=3, envelope1_attack=24, filter1_cutoff=84),
    program(reed, oscillator1_color=16, filter1_mode=2, filter1_cutoff=84, filter1_resonance=70),
]

percussive = [
    program(bell, oscillator1_transpose=100, envelope1_decay=60, transpose=88),
    program(mallet, oscillator2_mode=5, oscillator1_mode=3, oscillator1_transpose=83, oscillator1_volume=30,
            envelope1_decay=50),
    program(bell, oscillator1_transpose=76, oscillator1_detune=80, envelope1_decay=64),
    program(mallet, oscillator2_mode=3, transpose=88, envelope1_decay=40),
    program(strings_family[7], oscillator1_volume=110),
    program(strings_family[7], envelope1_decay=62),
    program(strings_family[7], oscillator1_mode=1, oscillator1_color=64, envelope1_decay=60,
            extra=[mod("envelope2", 72, "oscillator1.transpose")]),
    program(fx, oscillator1_mode=4, oscillator1_transpose=120, oscillator1_color=10, oscillator2_mode=0,
            oscillator3_mode=0, filter1_mode=3, filter1_cutoff=80, envelope1_attack=80, envelope1_release=30,
            modulation=[VELOCITY, VOLUME]),
]

noise_fx = program(fx, oscillator1_mode=4, oscillator1_transpose=100, oscillator1_color=20, oscillator1_volume=60,
                   oscillator2_mode=0, oscillator3_mode=0, filter1_mode=1, filter1_cutoff=90,
                   modulation=[VELOCITY, VOLUME])
sound_effects = [
    program(noise_fx, oscillator1_transpose=116, envelope1_attack=0, envelope1_decay=40, envelope1_sustain=0),
    program(noise_fx, oscillator1_transpose=90, envelope1_attack=50),
    program(noise_fx, oscillator1_transpose=96, envelope1_attack=80, envelope1_release=80, lfo2_mode=3,
            lfo2_rate=30, lfo2_amplify=80, extra=[mod("lfo2", 90, "filter1.cutoff")]),
    program(lead, oscillator1_mode=3, oscillator2_mode=0, transpose=100, lfo1_rate=96, lfo1_amplify=40,
            envelope1_decay=50, envelope1_sustain=0),
    program(lead, oscillator1_mode=2, oscillator2_mode=2, oscillator2_transpose=67, lfo2_mode=2, lfo2_rate=90,
            lfo2_amplify=127, extra=[mod("lfo2", 0, "envelope1.amplify")]),
    program(noise_fx, oscillator1_transpose=70, lfo2_mode=2, lfo2_rate=80, lfo2_amplify=100,
            extra=[mod("lfo2", 20, "filter1.cutoff")]),
    program(noise_fx, oscillator1_transpose=110, lfo2_mode=4, lfo2_rate=100, lfo2_amplify=100,
            extra=[mod("lfo2", 20, "envelope1.amplify")]),
    program(noise_fx, oscillator1_transpose=90, oscillator1_color=0, envelope1_attack=0, envelope1_decay=50,
            envelope1_sustain=0, envelope1_release=50, boost=20),
]

FAMILIES = [
    ("piano", pianos), ("chromatic percussion", chromatic), ("organ", organs), ("guitar", guitars),
    ("bass", basses), ("strings", strings_family), ("ensemble", ensembles), ("brass", brasses),
    ("reed", reeds), ("pipe", pipes), ("synth lead", leads), ("synth pad", pads), ("synth effects", effects),
    ("ethnic", ethnics), ("percussive", percussive), ("sound effects", sound_effects),
]

NAMES = """acoustic grand piano|bright acoustic piano|electric grand piano|honky-tonk piano|electric piano 1|
electric piano 2|harpsichord|clavinet|celesta|glockenspiel|music box|vibraphone|marimba|xylophone|tubular bells|
dulcimer|drawbar organ|percussive organ|rock organ|church organ|reed organ|accordion|harmonica|tango accordion|
nylon guitar|steel guitar|jazz guitar|clean guitar|muted guitar|overdriven guitar|distortion guitar|
guitar harmonics|acoustic bass|finger bass|pick bass|fretless bass|slap bass 1|slap bass 2|synth bass 1|
synth bass 2|violin|viola|cello|contrabass|tremolo strings|pizzicato strings|orchestral harp|timpani|
string ensemble 1|string ensemble 2|synth strings 1|synth strings 2|choir aahs|voice oohs|synth voice|
orchestra hit|trumpet|trombone|tuba|muted trumpet|french horn|brass section|synth brass 1|synth brass 2|
soprano sax|alto sax|tenor sax|baritone sax|oboe|english horn|bassoon|clarinet|piccolo|flute|recorder|
pan flute|blown bottle|shakuhachi|whistle|ocarina|square lead|saw lead|calliope lead|chiff lead|charang lead|
voice lead|fifths lead|bass and lead|new age pad|warm pad|polysynth pad|choir pad|bowed pad|metallic pad|
halo pad|sweep pad|rain|soundtrack|crystal|atmosphere|brightness|goblins|echoes|sci-fi|sitar|banjo|shamisen|
koto|kalimba|bagpipe|fiddle|shanai|tinkle bell|agogo|steel drums|woodblock|taiko drum|melodic tom|synth drum|
reverse cymbal|guitar fret noise|breath noise|seashore|bird tweet|telephone ring|helicopter|applause|gunshot"""
NAMES = [n.strip() for n in NAMES.replace("\n", "").split("|")]

# Drum programs of the kit, one channel each when the song leaves channels free.
kick = {
    "maxPoly": 2, "keySync": 1,
    "oscillator1.mode": 3, "oscillator1.volume": 127,
    "oscillator2.mode": 1, "oscillator2.transpose": 76, "oscillator2.volume": 12,
    "distortion.mode": 2, "distortion.inputGain": 48, "distortion.param1": 124,
    "envelope1.sustainTime": 24, "envelope1.release": 40,
    "envelope2.decay": 44, "envelope2.sustain": 0, "envelope2.amplify": 127,
    "boost": 12,
    "modulation": [mod("velocity", 126, "envelope1.amplify"), VOLUME,
                   mod("envelope2", 76, "oscillator1.transpose"), mod("envelope2", 76, "oscillator2.transpose")],
}
snare = {
    "maxPoly": 3, "keySync": 1,
    "oscillator1.mode": 1, "oscillator1.volume": 56,
    "oscillator2.mode": 4, "oscillator2.transpose": 100, "oscillator2.color": 20, "oscillator2.volume": 72,
    "filter1.mode": 5, "filter1.cutoff": 96, "filter1.resonance": 40,
    "envelope1.sustainTime": 10, "envelope1.release": 36,
    "envelope2.decay": 40, "envelope2.sustain": 0, "envelope2.amplify": 60,
    "aux1Send": 40,
    "modulation": [mod("velocity", 118, "envelope1.amplify"), VOLUME, mod("envelope2", 72, "oscillator1.transpose")],
}
# Hats: the note sets the length, 60 closed (short) up to 84 open (long).
hat = {
    "maxPoly": 3, "panning": 76,
    "oscillator1.mode": 4, "oscillator1.transpose": 127, "oscillator1.color": 0, "oscillator1.volume": 44,
    "oscillator2.mode": 2, "oscillator2.ringMod": 1, "oscillator2.transpose": 127, "oscillator2.volume": 127,
    "filter1.mode": 3, "filter1.cutoff": 108, "filter1.resonance": 30,
    "envelope1.sustainTime": 0, "envelope1.release": 20,
    "modulation": [mod("velocity", 100, "envelope1.amplify"), VOLUME, mod("note", 80, "envelope1.sustainTime"),
                   mod("note", 78, "envelope1.release")],
}
tom = {
    "maxPoly": 3, "panning": 56, "keySync": 1,
    "oscillator1.mode": 3, "oscillator1.volume": 110,
    "oscillator2.mode": 1, "oscillator2.volume": 20,
    "filter1.mode": 1, "filter1.cutoff": 90,
    "distortion.mode": 1, "distortion.inputGain": 48, "distortion.param1": 100,
    "envelope1.sustainTime": 30, "envelope1.release": 44,
    "envelope2.decay": 40, "envelope2.sustain": 0, "envelope2.amplify": 80,
    "aux1Send": 40, "boost": 20,
    "modulation": [mod("velocity", 116, "envelope1.amplify"), VOLUME,
                   mod("envelope2", 70, "oscillator1.transpose"), mod("envelope2", 70, "oscillator2.transpose")],
}
# Cymbals: the note sets the length and the brightness, 60 ride up to 84 crash.
cymbal = {
    "maxPoly": 3, "panning": 72,
    "oscillator1.mode": 4, "oscillator1.transpose": 124, "oscillator1.color": 30, "oscillator1.volume": 44,
    "oscillator2.mode": 2, "oscillator2.ringMod": 1, "oscillator2.transpose": 120, "oscillator2.color": 50,
    "oscillator2.volume": 127,
    "oscillator3.mode": 4, "oscillator3.transpose": 110, "oscillator3.color": 0, "oscillator3.volume": 20,
    "filter1.mode": 3, "filter1.cutoff": 96, "filter1.resonance": 10,
    "filter2.mode": 5, "filter2.cutoff": 110, "filter2.resonance": 40,
    "filterRouting": 1,
    "envelope1.sustainTime": 40, "envelope1.release": 50,
    "aux1Send": 50,
    "modulation": [mod("velocity", 100, "envelope1.amplify"), VOLUME, mod("note", 72, "envelope1.sustainTime"),
                   mod("note", 72, "envelope1.release")],
}
# Hand percussion: a short pitched knock whose pitch follows the note.
perc = {
    "maxPoly": 4, "panning": 52, "keySync": 1, "transpose": 76,
    "oscillator1.mode": 3, "oscillator1.volume": 100,
    "oscillator2.mode": 1, "oscillator2.transpose": 83, "oscillator2.volume": 24,
    "envelope1.sustainTime": 20, "envelope1.release": 34,
    "envelope2.decay": 36, "envelope2.sustain": 0, "envelope2.amplify": 60,
    "aux1Send": 40,
    "modulation": [mod("velocity", 100, "envelope1.amplify"), VOLUME, mod("envelope2", 70, "oscillator1.transpose")],
}
DRUMS = [("kick", kick), ("snare", snare), ("hat", hat), ("tom", tom), ("cymbal", cymbal), ("percussion", perc)]

# General MIDI drum keys 27..87 -> (drum program, note).
DRUM_KEYS = {}
for key in range(27, 88):
    DRUM_KEYS[key] = (5, 60 + (key - 27) % 24)   # anything unlisted: a knock
DRUM_KEYS.update({
    35: (0, 44), 36: (0, 48),
    37: (5, 84), 38: (1, 60), 39: (1, 72), 40: (1, 64),
    41: (3, 41), 43: (3, 45), 45: (3, 48), 47: (3, 52), 48: (3, 55), 50: (3, 59),
    42: (2, 60), 44: (2, 62), 46: (2, 84), 54: (2, 70), 69: (2, 66), 70: (2, 64), 82: (2, 68),
    49: (4, 84), 52: (4, 80), 55: (4, 76), 57: (4, 84), 51: (4, 60), 53: (4, 64), 59: (4, 62),
    56: (5, 79), 58: (5, 58), 60: (5, 76), 61: (5, 71), 62: (5, 69), 63: (5, 66), 64: (5, 62),
    65: (5, 67), 66: (5, 62), 67: (5, 74), 68: (5, 69), 75: (5, 84), 76: (5, 80), 77: (5, 76),
    80: (5, 88), 81: (5, 88), 86: (3, 38), 87: (3, 36),
})


def value_text(v):
    return str(v)


def write_program(out, number, name, p):
    out.append(f"\n[program.{number}]")
    out.append(f'name = "{name}"')
    out.append(f"maxPoly = {p['maxPoly']}")
    groups = {}
    plain = []
    for key, value in p.items():
        if key in ("maxPoly", "modulation"):
            continue
        if "." in key:
            group, field = key.split(".", 1)
            groups.setdefault(group, []).append((field, value))
        else:
            plain.append((key, value))
    for key, value in plain:
        out.append(f"{key} = {value}")
    for group, fields in groups.items():
        out.append(f"{group} = {{ " + ", ".join(f"{f} = {v}" for f, v in fields) + " }")
    out.append("modulation = [")
    for m in p["modulation"]:
        out.append(f'    {{ source = "{m["source"]}", amount = {m["amount"]}, destination = "{m["destination"]}" }},')
    out.append("]")


GLOBALS = """[globals]
reverb = { time = 48, highCut = 100, lowCut = 20, volume = 50 }
delay = { amount = 90, feedback = 70, delayLeft = 60, delayRight = 70, modRate = 0, modDepth = 0, modPhase = 64 }
masterLowCut = 0
masterHighCut = 122
# The master compressor holds the peaks of a full arrangement below clipping.
compressor = { mode = 1, stereoLink = 0, autoGain = 0, lookahead = 2, threshold = 84, ratio = 127, attack = 4, release = 60, outGain = 64 }
"""


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    assert len(NAMES) == 128, len(NAMES)
    lines = ["# General MIDI sound bank made of Canto's own synth: program N is General MIDI program",
             "# N + 1 as players count them. Written by data/make_gm_bank.py; do not edit by hand.",
             "# canto-tool import song.mid --gm uses it with data/gm_drum_kit.toml.", "", GLOBALS.rstrip()]
    number = 0
    for family, members in FAMILIES:
        assert len(members) == 8, family
        lines.append(f"\n# {family}")
        for p in members:
            write_program(lines, number, NAMES[number], p)
            number += 1
    with open(os.path.join(out_dir, "gm_bank.toml"), "w") as f:
        f.write("\n".join(lines) + "\n")

    kit = ["# The General MIDI drum kit: drum programs and the map of drum keys (channel 10) onto them.",
           "# Written by data/make_gm_bank.py; do not edit by hand. Program numbers here count within",
           "# the kit; each drum program gets a channel of its own when the song leaves one free.", "",
           GLOBALS.rstrip()]
    for k, (name, p) in enumerate(DRUMS):
        write_program(kit, k, name, p)
    with open(os.path.join(out_dir, "gm_drum_kit.toml"), "w") as f:
        f.write("\n".join(kit) + "\n")

    drum_map = ["# General MIDI drum keys onto the programs of data/gm_drum_kit.toml: key = { program, note }.",
                "# Written by data/make_gm_bank.py; do not edit by hand.", "", "[drums]"]
    for key in sorted(DRUM_KEYS):
        prog, note = DRUM_KEYS[key]
        drum_map.append(f"{key} = {{ program = {prog}, note = {note} }}")
    with open(os.path.join(out_dir, "gm_drum_map.toml"), "w") as f:
        f.write("\n".join(drum_map) + "\n")


if __name__ == "__main__":
    main()
