// The web player, page and audio worklet in one file. On the page it shows the title and
// credits, checks dropped song images, imports dropped MIDI files (import.wasm, fetched for the
// first one) and drives the worklet; loaded as the worklet's module it renders the song with
// the engine's WebAssembly module (canto.wasm, beside this file).
'use strict';

const songSampleRate = 44100;
const tailFrames = 4 * songSampleRate;   // after the last event the releases and reverb ring out
const positionInterval = 32;             // worklet calls between position reports (~93 ms)
const seekChunks = 4;                    // engine renders per worklet call while seeking
const snapshotSpacing = 10 * songSampleRate;   // frames between snapshots, at least
const snapshotLimit = 24;                // snapshots of one song, at most (2.7 MB each)

// The engine module's C interface with the few imports it needs (the clock seeds the noise
// when no fixed seed is given).
function instantiateEngine(module) {
    let memory = null;
    let clockTicks = 0n;
    const imports = {
        wasi_snapshot_preview1: {
            proc_exit(code) { throw new Error('canto.wasm exited with ' + code); },
            clock_time_get(id, precision, result) {
                clockTicks += 1n;
                const now = BigInt(Date.now()) * 1000000n + clockTicks;
                new DataView(memory.buffer).setBigUint64(result, now, true);
                return 0;
            },
        },
    };
    const instance = new WebAssembly.Instance(module, imports);
    const e = instance.exports;
    memory = e.memory;
    e._initialize();
    // All state of the player and the engine is the module's static memory; the image area
    // in it holds the same bytes in every instance that opened the same image. The rest is a
    // snapshot that any instance playing that image resumes from bit for bit.
    const imageArea = e.canto_image_area(0);
    const stateRanges = [[e.__global_base.value, imageArea],
        [imageArea + e.canto_image_area_bytes(), e.__data_end.value]];
    return {
        e,
        bytes(pointer, size) { return new Uint8Array(memory.buffer, pointer, size); },
        floats(pointer, count) { return new Float32Array(memory.buffer, pointer, count); },
        // Copies an image into the engine; false when it is larger than the image area.
        putImage(image) {
            const area = e.canto_image_area(image.byteLength);
            if (area === 0) return false;
            this.bytes(area, image.byteLength).set(new Uint8Array(image));
            return true;
        },
        open(image, seeded, seed) {
            if (image) this.putImage(image);
            e.canto_open(image ? 1 : 0, seeded ? 1 : 0, seed >>> 0);
        },
        playLength() { return e.canto_song_end() + tailFrames; },
        // Renders forward to frame, in pieces the render area takes.
        renderTo(frame) {
            const limit = e.canto_render_area_frames();
            while (e.canto_position() < frame) e.canto_render(Math.min(limit, frame - e.canto_position()));
        },
        snapshot() {
            return {frame: e.canto_position(), parts: stateRanges.map(([from, to]) => memory.buffer.slice(from, to))};
        },
        restore(snapshot) {
            const bytes = new Uint8Array(memory.buffer);
            stateRanges.forEach(([from], i) => bytes.set(new Uint8Array(snapshot.parts[i]), from));
        },
    };
}

// Frames between snapshots of a song of length frames.
function snapshotInterval(length) {
    return Math.max(snapshotSpacing, Math.ceil(length / snapshotLimit));
}

if (typeof registerProcessor === 'function') {
    // The worklet: options.processorOptions = {wasm (bytes), image (bytes or null), seeded,
    // seed, autoplay, generation, snapshot (to start from, or null)}. Messages: open (image,
    // generation), snapshot (generation, snapshot), play, pause, seek (frame).
    class CantoProcessor extends AudioWorkletProcessor {
        constructor(options) {
            super();
            const o = options.processorOptions;
            this.engine = instantiateEngine(new WebAssembly.Module(o.wasm));
            this.seeded = !!o.seeded;
            this.seed = o.seed || 0;
            this.calls = 0;
            this.open(o.image || null, o.generation || 0);
            if (o.snapshot) this.engine.restore(o.snapshot);
            this.playing = !!o.autoplay;
            this.port.onmessage = (event) => this.receive(event.data);
        }

        open(image, generation) {
            this.engine.open(image, this.seeded, this.seed);
            this.length = this.engine.playLength();
            this.generation = generation;
            this.snapshots = [];   // in frame order, from the page's scout
            this.seekTarget = -1;
            this.report('opened');
        }

        position() { return this.engine.e.canto_position(); }

        report(type, extra) {
            this.port.postMessage(Object.assign({type, frame: this.position(), length: this.length}, extra));
        }

        receive(m) {
            if (m.type === 'open') {
                this.open(m.image, m.generation);
            } else if (m.type === 'snapshot') {
                if (m.generation === this.generation) this.snapshots.push(m.snapshot);
            } else if (m.type === 'play') {
                if (this.position() >= this.length) this.engine.e.canto_restart();
                this.playing = true;
            } else if (m.type === 'pause') {
                this.playing = false;
            } else if (m.type === 'seek') {
                // The engine only runs forward: an earlier point is reached from the start or
                // from the latest snapshot before it.
                const target = Math.max(0, Math.min(Math.floor(m.frame), this.length));
                if (target < this.position()) this.engine.e.canto_restart();
                this.seekTarget = target;
                this.seekStarted = Date.now();
            }
        }

        seekStep() {
            const e = this.engine.e;
            let best = null;
            for (const s of this.snapshots) if (s.frame <= this.seekTarget) best = s;
            if (best && best.frame > this.position()) this.engine.restore(best);
            const step = seekChunks * e.canto_render_area_frames();
            this.engine.renderTo(Math.min(this.seekTarget, this.position() + step));
            if (this.position() >= this.seekTarget) {
                this.seekTarget = -1;
                this.report('seeked', {milliseconds: Date.now() - this.seekStarted});
            }
        }

        process(inputs, outputs) {
            const [left, right] = outputs[0];
            if (this.seekTarget >= 0) this.seekStep();
            if (this.seekTarget >= 0 || !this.playing) {
                left.fill(0);
                right.fill(0);
                return true;
            }
            const frames = left.length;
            const samples = this.engine.floats(this.engine.e.canto_render(frames), 2 * frames);
            for (let i = 0; i < frames; ++i) {
                left[i] = samples[2 * i];
                right[i] = samples[2 * i + 1];
            }
            if (this.position() >= this.length) {
                this.playing = false;
                this.report('ended');
            } else if (++this.calls % positionInterval === 0) {
                this.report('position');
            }
            return true;
        }
    }
    registerProcessor('canto', CantoProcessor);
} else {
    const scriptUrl = document.currentScript.src;

    const $ = (id) => document.getElementById(id);

    // Windows Latin-1 text; every line break (CR LF, or a lone CR or LF) is one break, as the
    // desktop program shows it.
    function latin1(bytes) {
        return new TextDecoder('windows-1252').decode(bytes).replace(/\r\n|\r|\n/g, '\n');
    }

    function clock(frames) {
        const seconds = Math.floor(frames / songSampleRate);
        return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
    }

    function hex(buffer) {
        return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
    }

    function fail(error) { $('image-error').textContent = String(error); }

    // A Standard MIDI File or a RIFF MIDI file, by its first bytes, as canto-tool tells one from a
    // song image.
    function isMidi(bytes) {
        const head = String.fromCharCode(...new Uint8Array(bytes, 0, Math.min(12, bytes.byteLength)));
        return head.startsWith('MThd') || (head.startsWith('RIFF') && head.substring(8, 12) === 'RMID');
    }

    // The MIDI import module, instantiated once, when it is first needed. import(bytes, sustain)
    // gives {image, message} (message: what the import has to say, one line each) or throws the
    // import's error; with sustain the file's sustain pedal holds its notes.
    let importer = null;
    function midiImporter() {
        importer = importer || (async () => {
            const wasm = await (await fetch(new URL('import.wasm', scriptUrl))).arrayBuffer();
            let memory = null;
            const instance = new WebAssembly.Instance(await WebAssembly.compile(wasm), {
                env: {emscripten_notify_memory_growth() {}},
                wasi_snapshot_preview1: {
                    proc_exit(code) { throw new Error('import.wasm exited with ' + code); },
                    environ_sizes_get(count, size) {
                        const view = new DataView(memory.buffer);
                        view.setUint32(count, 0, true);
                        view.setUint32(size, 0, true);
                        return 0;
                    },
                    environ_get() { return 0; },
                },
            });
            const e = instance.exports;
            memory = e.memory;
            e._initialize();
            // (The memory may grow during a call: its buffer is taken afresh after each.)
            const bytes = (pointer, size) => new Uint8Array(memory.buffer, pointer, size);
            return {
                import(midi, sustain) {
                    const area = e.canto_import_area(midi.byteLength);
                    if (area === 0) throw new Error('out of memory for the file');
                    bytes(area, midi.byteLength).set(new Uint8Array(midi));
                    const ok = e.canto_import_midi(midi.byteLength, sustain ? 1 : 0);
                    const message =
                        new TextDecoder().decode(bytes(e.canto_import_message(), e.canto_import_message_size()));
                    if (!ok) throw new Error(message);
                    return {image: bytes(e.canto_import_image(), e.canto_import_image_size()).slice().buffer, message};
                },
            };
        })().catch((error) => {
            importer = null;   // a later drop tries again
            throw error;
        });
        return importer;
    }

    // Renders the first seconds of the built-in song (or of image) offline through the worklet
    // and shows the SHA-256 of its 16-bit samples, converted as the sound output converts them.
    // With from, the worklet resumes from a snapshot taken at that second, as a seek does.
    async function renderTest(module, wasm, engine, image, seconds, seed, from) {
        const frames = Math.round(seconds * songSampleRate);
        const samples = new Uint8Array(4 * frames);
        const started = performance.now();
        let snapshot = null;
        if (from > 0) {
            const scout = instantiateEngine(module);
            scout.open(image, true, seed);
            scout.renderTo(Math.round(from * songSampleRate));
            snapshot = scout.snapshot();
        }
        if (frames > 0) {
            const context = new OfflineAudioContext({numberOfChannels: 2, length: frames, sampleRate: songSampleRate});
            await context.audioWorklet.addModule(scriptUrl);
            const node = new AudioWorkletNode(context, 'canto', {
                numberOfInputs: 0, outputChannelCount: [2],
                processorOptions: {wasm, image, seeded: true, seed, autoplay: true, snapshot},
            });
            node.connect(context.destination);
            const buffer = await context.startRendering();
            const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
            const e = engine.e;
            const chunk = e.canto_render_area_frames();
            for (let start = 0; start < frames; start += chunk) {
                const n = Math.min(chunk, frames - start);
                const area = engine.floats(e.canto_render_area(), 2 * n);
                for (let i = 0; i < n; ++i) {
                    area[2 * i] = left[start + i];
                    area[2 * i + 1] = right[start + i];
                }
                samples.set(engine.bytes(e.canto_convert(n), 4 * n), 4 * start);
            }
        }
        const wall = (performance.now() - started) / 1000;
        if (!crypto.subtle) throw new Error('the render hash needs a secure context (localhost or https)');
        $('render-speed').textContent = wall > 0 ? ((seconds + from) / wall).toFixed(1) : '-';
        $('render-hash').textContent = hex(await crypto.subtle.digest('SHA-256', samples));
    }

    async function start() {
        const wasm = await (await fetch(new URL('canto.wasm', scriptUrl))).arrayBuffer();
        const module = await WebAssembly.compile(wasm);
        // This instance checks images, reads the texts and converts samples; the scout
        // renders ahead and takes the snapshots that seeks resume from.
        const engine = instantiateEngine(module);
        const e = engine.e;
        $('title').textContent = latin1(engine.bytes(e.canto_title(), e.canto_title_size()));
        document.title = $('title').textContent;
        $('credits').textContent = latin1(engine.bytes(e.canto_credits(), e.canto_credits_size()));

        const query = new URLSearchParams(location.search);
        if (query.has('render')) {
            $('test').hidden = false;
            try {
                // With midi=URL, that MIDI file as the page imports a dropped one (with
                // sustain=1, its sustain pedal held).
                let image = null;
                if (query.has('midi')) {
                    const midi = await (await fetch(new URL(query.get('midi'), location.href))).arrayBuffer();
                    image = (await midiImporter()).import(midi, query.get('sustain') === '1').image;
                }
                await renderTest(module, wasm, engine, image, Number(query.get('render')),
                    Number(query.get('seed') || 0), Number(query.get('from') || 0));
            } catch (error) {
                $('render-error').textContent = String(error);
            }
            return;
        }

        const state = {image: null, name: 'built-in song', length: 0, frame: 0, playing: false, dragging: false,
            generation: 1};
        let context = null, node = null;

        function show() {
            $('song').textContent = state.name;
            $('play').textContent = state.playing ? 'Pause' : 'Play';
            $('seek').max = String(state.length);
            if (!state.dragging) $('seek').value = String(state.frame);
            const shown = state.dragging ? Number($('seek').value) : state.frame;
            $('time').textContent = clock(shown) + ' / ' + clock(state.length);
        }

        function receive(m) {
            state.length = m.length;
            if (!$('seek').classList.contains('seeking') || m.type === 'seeked') state.frame = m.frame;
            if (m.type === 'seeked' || m.type === 'opened') {
                $('seek').classList.remove('seeking');
                if (m.type === 'seeked') $('seek-time').textContent = String(m.milliseconds);
            }
            if (m.type === 'ended') state.playing = false;
            show();
        }

        // The scout plays the current song silently in short slices between the page's other
        // work and hands the worklet a snapshot at every interval; it starts with the worklet.
        const scout = instantiateEngine(module);
        let scouting = false;
        function deliver(generation, snapshot) {
            node.port.postMessage({type: 'snapshot', generation, snapshot}, snapshot.parts);
        }
        function startScout() {
            if (!scouting) return;
            const generation = state.generation;
            scout.open(state.image, false, 0);
            const length = scout.playLength(), interval = snapshotInterval(length);
            let next = interval;
            $('seek-ready').textContent = clock(0);
            function slice() {
                if (generation !== state.generation) return;
                const until = performance.now() + 8;
                while (next < length && performance.now() < until) {
                    scout.renderTo(Math.min(next, scout.e.canto_position() + scout.e.canto_render_area_frames()));
                    if (scout.e.canto_position() === next) {
                        deliver(generation, scout.snapshot());
                        next += interval;
                    }
                }
                $('seek-ready').textContent = next < length ? clock(next - interval) : 'the end';
                if (next < length) setTimeout(slice, 0);
            }
            setTimeout(slice, 0);
        }

        // The audio context starts on the first click (browsers let sound start only then).
        let workletReady = null;
        function ensureWorklet() {
            workletReady = workletReady || (async () => {
                context = new AudioContext({sampleRate: songSampleRate});
                await context.audioWorklet.addModule(scriptUrl);
                node = new AudioWorkletNode(context, 'canto', {
                    numberOfInputs: 0, outputChannelCount: [2],
                    processorOptions: {wasm, image: state.image, seeded: false, seed: 0, autoplay: false,
                        generation: state.generation},
                });
                node.port.onmessage = (event) => receive(event.data);
                node.connect(context.destination);
                scouting = true;
                startScout();
            })();
            return workletReady;
        }

        engine.open(null, false, 0);
        state.length = engine.playLength();
        show();

        $('play').addEventListener('click', () => ensureWorklet().then(() => context.resume()).then(() => {
            state.playing = !state.playing;
            node.port.postMessage({type: state.playing ? 'play' : 'pause'});
            show();
        }).catch(fail));
        // Keys as the desktop player has them: space plays and pauses, left and right seek 5 s
        // (the button and the seek bar keep their own keys while they have the focus).
        document.addEventListener('keydown', (event) => {
            if (event.target instanceof HTMLButtonElement || event.target instanceof HTMLInputElement) return;
            if (event.key === ' ') {
                $('play').click();
            } else if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
                const step = (event.key === 'ArrowLeft' ? -5 : 5) * songSampleRate;
                $('seek').value = String(Math.max(0, Math.min(state.length, state.frame + step)));
                $('seek').dispatchEvent(new Event('change'));
            } else {
                return;
            }
            event.preventDefault();
        });
        $('seek').addEventListener('input', () => { state.dragging = true; show(); });
        $('seek').addEventListener('change', () => {
            state.dragging = false;
            state.frame = Number($('seek').value);
            $('seek').classList.add('seeking');
            show();
            ensureWorklet().then(() => node.port.postMessage({type: 'seek', frame: state.frame})).catch(fail);
        });

        // A dropped image is checked first; a damaged one only shows where and why. A MIDI
        // file is imported with the built-in General MIDI set first (its sustain pedal held as
        // the box says); a refused one shows why. Changing the box imports the MIDI file that
        // plays again.
        let playingMidi = null;
        async function load(file) {
            let image = await file.arrayBuffer();
            let problem = null, note = '', midi = null;
            if (isMidi(image)) {
                try {
                    const imported = (await midiImporter()).import(image, $('sustain').checked);
                    midi = file;
                    image = imported.image;
                    const said = imported.message.replace(/--sustain holds them/g, 'the sustain box holds them');
                    note = 'Imported with the built-in General MIDI set' +
                        (said ? ': ' + said.split('\n').join('; ') : '.');
                } catch (error) {
                    problem = error.message;
                }
            }
            if (problem === null && !engine.putImage(image)) {
                problem = 'offset ' + e.canto_image_area_bytes() + ': the image is larger than ' +
                    e.canto_image_area_bytes() + ' bytes';
            } else if (problem === null && !e.canto_check_image(image.byteLength)) {
                const message = engine.bytes(e.canto_problem_message(), 224);
                problem = 'offset ' + e.canto_problem_offset() + ': ' +
                    latin1(message.subarray(0, Math.max(0, message.indexOf(0))));
            }
            if (problem) {
                $('image-error').textContent = file.name + ' was not loaded: ' + problem;
                return;
            }
            $('image-error').textContent = '';
            $('import-note').textContent = note;
            e.canto_open(1, 0, 0);
            state.image = image;
            state.name = file.name;
            playingMidi = midi;
            state.length = engine.playLength();
            state.frame = 0;
            state.generation += 1;
            if (node) node.port.postMessage({type: 'open', image, generation: state.generation});
            startScout();
            show();
        }
        document.addEventListener('dragover', (event) => event.preventDefault());
        document.addEventListener('drop', (event) => {
            event.preventDefault();
            const file = event.dataTransfer.files[0];
            if (file) load(file).catch(fail);
        });
        $('sustain').addEventListener('change', () => {
            if (playingMidi) load(playingMidi).catch(fail);
        });
    }

    start().catch(fail);
}
