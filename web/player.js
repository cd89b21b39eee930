// SPDX-License-Identifier: GPL-2.0-or-later
// Play: each row's music heard three ways, the source as a General MIDI
// device plays it unconverted, KALVEN's copy played the same way, and the
// rendering --write-smf writes, through FluidSynth (js-synthesizer) and a
// SoundFont. The synthesizer and the sound font are scripts of their own,
// added only when something is first played, so that the page opens at
// once; and window.kalvenPage.render gives the same music as samples.
// It stands on page.js's rows (entries, readEntry, guarded, options) and
// the module's `playable`.
"use strict";

const kalvenPlayer = (() => {
    const versionNames = {
        source: "the source, unconverted",
        kalven: "KALVEN's copy",
        rendered: "rendered for General MIDI (--write-smf)",
    };
    const renderRate = 44100;
    // Frames a block: about 46 ms at 44.1 kHz, short enough for the
    // playhead, long enough not to break up while the page works.
    const blockFrames = 2048;

    let library = null;   // the synthesizer's script, once asked for
    let builtInFont = null;
    let ownFont = null;   // { name, bytes } of a sound font chosen from the disk
    // Row element → its player; a row cleared away takes its player along.
    const rows = new WeakMap();
    let playersMade = 0;    // for the ids of their controls
    let engine = null;
    let fontLine = null;  // the sound font chooser's line

    const create = (tag, className, text) => {
        const made = document.createElement(tag);
        if (className)
            made.className = className;
        if (text !== undefined)
            made.textContent = text;
        return made;
    };

    function addScript(source) {
        return new Promise((resolve, reject) => {
            const script = document.createElement("script");
            script.src = source;
            script.onload = resolve;
            script.onerror = () => reject(new Error(`${source} could not be read: is it beside index.html?`));
            document.head.append(script);
        });
    }

    function bytesOfBase64(text) {
        const binary = atob(text);
        const bytes = new Uint8Array(binary.length);
        for (let i = 0; i < binary.length; ++i)
            bytes[i] = binary.charCodeAt(i);
        return bytes;
    }

    function synthesizer() {
        if (!library)
            library = addScript("synth.js")
                .then(() => JSSynth.waitForReady())
                .then(() => JSSynth.disableLogging());
        return library;
    }

    // The sound font's bytes: the one chosen from the disk, else the built-in one.
    async function soundFont() {
        if (ownFont)
            return ownFont;
        if (!builtInFont)
            builtInFont = addScript("soundfont.js").then(() => {
                const font = { name: kalvenSoundFont.name, bytes: bytesOfBase64(kalvenSoundFont.data) };
                kalvenSoundFont = null;
                return font;
            });
        return builtInFont;
    }

    // A synthesizer with the sound font loaded.
    async function newSynth(sampleRate) {
        const [, font] = await Promise.all([synthesizer(), soundFont()]);
        const synth = new JSSynth.Synthesizer();
        synth.init(sampleRate);
        try {
            await synth.loadSFont(font.bytes.buffer);
        } catch (error) {
            synth.close();
            if (font === ownFont && fontLine)
                fontLine.unreadable(font.name);
            throw new Error(`the sound font ${font.name} could not be read`);
        }
        return synth;
    }

    // Where the music's ticks fall in seconds, from its header and tempo
    // changes, and how long it lasts; null when it is no Standard MIDI file.
    function timeline(bytes) {
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
        if (bytes.length < 14 || tag(0) !== "MThd")
            return null;
        const division = view.getUint16(12);
        const tempos = [];
        let lastTick = 0;
        let at = 8 + view.getUint32(4);
        while (at + 8 <= bytes.length) {
            const length = view.getUint32(at + 4);
            const end = Math.min(bytes.length, at + 8 + length);
            if (tag(at) === "MTrk") {
                let p = at + 8;
                let tick = 0;
                let running = 0;
                const number = () => {
                    let value = 0;
                    for (let k = 0; k < 4 && p < end; ++k) {
                        const byte = bytes[p++];
                        value = value * 128 + (byte & 0x7f);
                        if (byte < 0x80)
                            break;
                    }
                    return value;
                };
                while (p < end) {
                    tick += number();
                    if (p >= end)
                        break;
                    let status = bytes[p];
                    if (status >= 0x80)
                        ++p;
                    else
                        status = running;
                    if (status === 0xff) {
                        const type = bytes[p++];
                        const size = number();
                        if (type === 0x51 && size === 3 && p + 3 <= end)
                            tempos.push({ tick, perQuarter: (bytes[p] << 16) | (bytes[p + 1] << 8) | bytes[p + 2] });
                        p += size;
                    } else if (status === 0xf0 || status === 0xf7) {
                        const size = number();
                        p += size;
                    } else if (status >= 0x80) {
                        running = status;
                        p += (status & 0xe0) === 0xc0 ? 1 : 2;
                    } else {
                        break;
                    }
                    lastTick = Math.max(lastTick, tick);
                }
            }
            at += 8 + length;
        }
        if (division & 0x8000) {
            const perSecond = (256 - (division >> 8)) * (division & 0xff);
            return { secondsAt: (tick) => tick / perSecond, tickAt: (s) => Math.round(s * perSecond), seconds: lastTick / perSecond };
        }
        tempos.sort((a, b) => a.tick - b.tick);
        const steps = [{ tick: 0, perQuarter: 500000, seconds: 0 }];
        for (const change of tempos) {
            const last = steps[steps.length - 1];
            const seconds = last.seconds + (change.tick - last.tick) * last.perQuarter / 1e6 / division;
            if (change.tick === last.tick)
                steps[steps.length - 1] = { ...change, seconds };
            else
                steps.push({ ...change, seconds });
        }
        const stepAt = (test) => {
            let found = steps[0];
            for (const step of steps)
                if (test(step))
                    found = step;
            return found;
        };
        const secondsAt = (tick) => {
            const step = stepAt((s) => s.tick <= tick);
            return step.seconds + (tick - step.tick) * step.perQuarter / 1e6 / division;
        };
        const tickAt = (seconds) => {
            const step = stepAt((s) => s.seconds <= seconds);
            return Math.round(step.tick + (seconds - step.seconds) * 1e6 * division / step.perQuarter);
        };
        return { secondsAt, tickAt, seconds: secondsAt(lastTick) };
    }

    function entryOf(fileName) {
        const entry = entries.find((e) => e.name === fileName);
        if (!entry)
            throw new Error(`${fileName} is not in the list`);
        return entry;
    }

    // One song of one version as Standard MIDI bytes; the module's message
    // when it has none.
    async function playable(entry, version, song) {
        if (!versionNames[version])
            throw new Error(`no version "${version}": source, kalven or rendered`);
        await readEntry(entry);
        if (!entry.bytes)
            throw new Error(entry.problem);
        const answer = await guarded(entry, () => JSON.parse(kalven.playable(entry.name, version, song, options())));
        if (answer.message)
            throw new Error(answer.message);
        const bytes = kalven.madeBytes().slice();
        kalven.releaseMade();
        if (!timeline(bytes))
            throw new Error(`${entry.name}: ${versionNames[version]} is no Standard MIDI file the synthesizer can play`);
        return bytes;
    }

    function renderInto(synth, left, right, from = 0, to = left.length) {
        for (let at = from; at < to; at += blockFrames) {
            const end = Math.min(to, at + blockFrames);
            synth.render([left.subarray(at, end), right.subarray(at, end)]);
        }
    }

    async function render(fileName, version, seconds, song = 1) {
        const entry = entryOf(fileName);
        const bytes = await playable(entry, version, song);
        const synth = await newSynth(renderRate);
        try {
            await synth.addSMFDataToPlayer(bytes.buffer);
            await synth.playPlayer();
            const length = Math.round(seconds * renderRate);
            const left = new Float32Array(length);
            const right = new Float32Array(length);
            renderInto(synth, left, right);
            return { sampleRate: renderRate, left, right };
        } finally {
            synth.close();
        }
    }

    // FluidSynth's player reads its file at the first block it renders, and
    // refuses a seek until then: a block is rendered aside, its sounds
    // stopped, and the seek taken at the next.
    function seekLoaded(synth, tick) {
        const aside = [new Float32Array(64), new Float32Array(64)];
        for (let k = 0; k < 16 && synth.getPlayerTotalTicks() <= 0; ++k)
            synth.render(aside);
        synth.midiAllSoundsOff();
        synth.seekPlayer(tick);
    }

    // The one synthesizer that sounds: one row plays at a time.
    async function startEngine() {
        if (engine)
            return engine;
        const context = new AudioContext();
        const made = { context, synth: null, player: null, loading: false, soundingAt: 0, queue: Promise.resolve() };
        made.gain = context.createGain();
        made.node = context.createScriptProcessor(blockFrames, 0, 2);
        made.node.onaudioprocess = (event) => {
            const out = event.outputBuffer;
            const left = out.getChannelData(0);
            const right = out.getChannelData(1);
            const player = made.player;
            if (!player || !player.playing || made.loading || !made.synth) {
                left.fill(0);
                right.fill(0);
                return;
            }
            made.synth.render([left, right]);
            player.frames += left.length;
            if (!made.soundingAt && left.some((v) => v !== 0))
                made.soundingAt = performance.now();
            if (player.position() >= player.duration)
                player.ended();
        };
        made.node.connect(made.gain);
        made.gain.connect(context.destination);
        engine = made;
        return made;
    }

    function clock(seconds) {
        const tenths = Math.round(seconds * 10);
        return `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, "0")}.${tenths % 10}`;
    }

    // Each row's controls and where its music is.
    class RowPlayer {
        constructor(entry) {
            this.entry = entry;
            this.version = "source";
            this.song = 1;
            this.playing = false;
            this.start = 0;   // seconds where the synthesizer's rendering began
            this.frames = 0;  // frames rendered since
            this.duration = 0;
            this.music = null; // { version, song, bytes, timeline }
            this.pressedAt = 0;
            this.unplayable = false;
            this.dragging = false;
            this.keyed = 0;   // seeks asked by the keyboard and not yet done
            this.build();
        }

        build() {
            const bar = create("div", "player");
            // Each control is named with the row's file, so that a list of them reads apart.
            const file = this.entry.name;
            const tag = create("span", "", file);
            tag.id = `player-${++playersMade}-file`;
            tag.hidden = true;
            this.button = create("button", "play", "Play");
            this.button.type = "button";
            this.button.id = `player-${playersMade}-play`;
            this.button.setAttribute("aria-labelledby", `${this.button.id} ${tag.id}`);
            this.button.addEventListener("click", () => this.toggle());
            this.versionChoice = create("select", "version");
            for (const [value, name] of Object.entries(versionNames))
                this.versionChoice.append(new Option(name, value));
            this.versionChoice.setAttribute("aria-label", `the version of ${file} to hear`);
            this.versionChoice.addEventListener("change", () => this.choose(this.versionChoice.value, this.song));
            this.songLabel = create("label", "song-choice");
            this.songChoice = create("select", "song");
            this.songChoice.setAttribute("aria-label", `the song of ${file} to hear`);
            this.songChoice.addEventListener("change", () => this.choose(this.version, Number(this.songChoice.value)));
            this.songLabel.append(this.songChoice);
            this.songLabel.hidden = true;
            this.slider = create("input", "position");
            Object.assign(this.slider, { type: "range", min: "0", max: "0", step: "0.01", value: "0" });
            this.slider.setAttribute("aria-label", `the place in ${file}`);
            this.slider.addEventListener("input", () => this.seek(Number(this.slider.value)));
            this.slider.addEventListener("keydown", (event) => this.keyedSeek(event));
            // While the pointer holds the slider it stays where it is put.
            this.slider.addEventListener("pointerdown", () => { this.dragging = true; });
            for (const done of ["pointerup", "change", "blur"])
                this.slider.addEventListener(done, () => { this.dragging = false; });
            this.time = create("span", "time", "0:00.0");
            const volumeLabel = create("label", "volume-choice", "volume ");
            this.volume = create("input", "volume");
            Object.assign(this.volume, { type: "range", min: "0", max: "1", step: "0.01", value: "0.8" });
            this.volume.setAttribute("aria-label", `the volume of ${file}`);
            this.volume.addEventListener("input", () => {
                if (engine && engine.player === this)
                    engine.gain.gain.value = Number(this.volume.value);
            });
            volumeLabel.append(this.volume);
            this.message = create("span", "player-message");
            this.message.setAttribute("role", "status");
            bar.append(tag, this.button, this.versionChoice, this.songLabel, this.slider, this.time, volumeLabel, this.message);
            // On the compact row, under its downloads and strip.
            const tools = this.entry.row.querySelector(".refusals") || this.entry.row.querySelector(".tools");
            if (tools)
                tools.after(bar);
            else
                this.entry.row.append(bar);
            this.bar = bar;
        }

        // The song chooser follows the check: an XMI file of several songs.
        checked() {
            const result = this.entry.result;
            const songs = result && result.format === "xmi" ? result.picture.tracks.length : 1;
            if (this.songChoice.options.length !== songs) {
                this.songChoice.replaceChildren();
                for (let k = 1; k <= songs; ++k)
                    this.songChoice.append(new Option(`song ${k} of ${songs}`, String(k)));
                if (this.song > songs)
                    this.song = 1;
                this.songChoice.value = String(this.song);
            }
            this.songLabel.hidden = songs < 2;
            // Another map or option makes other music: it is made again when next loaded.
            this.music = null;
            // What cannot be played cannot be asked for, and says why; a file
            // not checked has its reason in its row already.
            const rendered = this.versionChoice.querySelector('option[value="rendered"]');
            rendered.disabled = Boolean(result && result.smf_refusal);
            rendered.title = rendered.disabled ? result.smf_refusal : "";
            if (rendered.disabled && this.version === "rendered")
                this.choose("source", this.song);
            const why = !result || result.verdict !== "unreadable" ? ""
                : `${this.entry.name}: nothing to play: ${result.format === "none"
                    ? "it is neither a Standard MIDI nor an XMI file"
                    : "its structure cannot be read to the end"}`;
            const unplayable = !result || Boolean(why);
            if (unplayable && this.playing)
                this.pause();
            if (unplayable || this.unplayable)
                this.say(why);
            this.unplayable = unplayable;
            this.button.disabled = unplayable;
        }

        position() {
            return Math.min(this.duration, this.start + this.frames / (engine ? engine.context.sampleRate : renderRate));
        }

        say(text) {
            this.message.textContent = text;
            this.bar.classList.toggle("failed", Boolean(text));
        }

        async musicFor(version, song) {
            if (this.music && this.music.version === version && this.music.song === song)
                return this.music;
            const bytes = await playable(this.entry, version, song);
            this.music = { version, song, bytes, timeline: timeline(bytes) };
            return this.music;
        }

        // Puts the synthesizer at `seconds` into the music chosen. Loads
        // wait for each other: a slider dragged asks for many.
        load(seconds) {
            const made = engine;
            const run = made.queue.then(() => this.loadNow(made, seconds));
            made.queue = run.catch(() => {});
            return run;
        }

        async loadNow(made, seconds) {
            made.loading = true;
            try {
                const music = await this.musicFor(this.version, this.song);
                if (!made.synth)
                    made.synth = await newSynth(made.context.sampleRate);
                const synth = made.synth;
                await synth.resetPlayer();
                synth.midiSystemReset();
                await synth.addSMFDataToPlayer(music.bytes.buffer);
                this.duration = music.timeline.seconds;
                this.slider.max = String(this.duration);
                const at = Math.max(0, Math.min(seconds, this.duration));
                await synth.playPlayer();
                if (at > 0)
                    seekLoaded(synth, music.timeline.tickAt(at));
                this.start = at;
                this.frames = 0;
                this.say("");
            } finally {
                made.loading = false;
            }
        }

        async toggle() {
            if (this.playing)
                return this.pause();
            this.pressedAt = performance.now();
            const made = await startEngine();
            if (made.player && made.player !== this)
                made.player.pause();
            made.player = this;
            made.soundingAt = 0;
            made.gain.gain.value = Number(this.volume.value);
            this.button.disabled = true;
            try {
                await made.context.resume();
                const from = this.position() < this.duration ? this.position() : 0;
                await this.load(from);
                this.playing = true;
                this.button.textContent = "Pause";
                this.entry.row.dataset.playing = "true";
                this.follow();
            } catch (error) {
                this.say(error.message);
            } finally {
                this.button.disabled = this.unplayable;
            }
        }

        pause() {
            this.playing = false;
            this.button.textContent = "Play";
            delete this.entry.row.dataset.playing;
            if (engine && engine.player === this && engine.synth)
                engine.synth.midiAllSoundsOff();
            this.show();
        }

        ended() {
            this.frames = (this.duration - this.start) * engine.context.sampleRate;
            this.pause();
        }

        async seek(seconds) {
            if (!this.playing) {
                this.start = seconds;
                this.frames = 0;
                this.show();
                return;
            }
            await this.load(seconds);
            this.show();
        }

        // A second a key press, ten with Page Up and Page Down, as the
        // time reads; the slider's own step is a pointer's fine grain.
        async keyedSeek(event) {
            const steps = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: 10, PageDown: -10 };
            const end = Number(this.slider.max);
            const to = event.key === "Home" ? 0 : event.key === "End" ? end
                : event.key in steps ? Number(this.slider.value) + steps[event.key] : null;
            if (to === null)
                return;
            event.preventDefault();
            this.slider.value = String(Math.max(0, Math.min(end, to)));
            ++this.keyed;
            try {
                await this.seek(Number(this.slider.value));
            } finally {
                --this.keyed;
            }
        }

        // Another version or song, at the same place.
        async choose(version, song) {
            const at = this.position();
            const songChanged = song !== this.song;
            this.version = version;
            this.song = song;
            this.versionChoice.value = version;
            this.songChoice.value = String(song);
            if (!this.playing) {
                this.start = songChanged ? 0 : at;
                this.frames = 0;
                this.show();
                return;
            }
            try {
                await this.load(songChanged ? 0 : at);
            } catch (error) {
                this.say(error.message);
                this.pause();
            }
        }

        follow() {
            // A row cleared away stops.
            if (this.playing && !this.entry.row.isConnected)
                this.pause();
            this.show();
            if (this.playing)
                requestAnimationFrame(() => this.follow());
        }

        // The time, the slider and the playhead on the picture.
        show() {
            const at = this.position();
            this.time.textContent = this.duration ? `${clock(at)} of ${clock(this.duration)}` : clock(at);
            // It follows the music, focused or not, unless it is being moved.
            if (!this.dragging && this.keyed === 0)
                this.slider.value = String(at);
            const whole = clock(Math.floor(at));
            this.slider.setAttribute("aria-valuetext", this.duration ? `${whole} of ${clock(this.duration)}` : whole);
            this.entry.row.dataset.position = at.toFixed(3);
            this.playhead(at);
        }

        // The playhead goes on the row's strip and, once the row is open, on
        // its picture.
        playhead(at) {
            const result = this.entry.result;
            // Only once the row has been played or moved.
            if (!result || !(result.picture.seconds > 0) || (!this.duration && at === 0))
                return;
            for (const svg of this.entry.row.querySelectorAll(".strip svg, .picture svg")) {
                const bars = Array.from(svg.querySelectorAll("rect.track"));
                if (bars.length === 0)
                    continue;
                const left = Math.min(...bars.map((bar) => Number(bar.getAttribute("x"))));
                const span = Math.max(...bars.map((bar) => Number(bar.getAttribute("width"))));
                let line = svg.querySelector("line.playhead");
                if (!line) {
                    line = document.createElementNS("http://www.w3.org/2000/svg", "line");
                    line.setAttribute("class", "playhead");
                    line.setAttribute("y1", "0");
                    line.setAttribute("y2", String(svg.viewBox.baseVal.height));
                    svg.append(line);
                }
                const x = left + span * Math.min(1, at / result.picture.seconds);
                line.setAttribute("x1", x.toFixed(1));
                line.setAttribute("x2", x.toFixed(1));
            }
        }
    }

    // Called by page.js where a row is made.
    function attach(entry) {
        const player = new RowPlayer(entry);
        rows.set(entry.row, player);
        // A check sets the verdict, or takes it away, and redraws the picture.
        const verdict = new MutationObserver(() => player.checked());
        verdict.observe(entry.row, { attributes: true, attributeFilter: ["data-verdict"] });
        player.observers = [verdict];
        for (const holder of entry.row.querySelectorAll(".strip, .picture")) {
            const drawn = new MutationObserver(() => player.playhead(player.position()));
            drawn.observe(holder, { childList: true });
            player.observers.push(drawn);
        }
        player.checked();
    }

    // Whether the row's player holds anything of its own: played, moved,
    // another version, song or volume chosen.
    function inUse(entry) {
        const player = rows.get(entry.row);
        return Boolean(player) && (player.playing || player.music !== null || player.start > 0 || player.frames > 0 ||
            player.version !== "source" || player.song !== 1 || player.volume.value !== "0.8" ||
            Boolean(player.message.textContent) && !player.unplayable);
    }

    // Called by page.js where a row's controls go.
    function detach(entry) {
        const player = rows.get(entry.row);
        if (!player)
            return;
        player.observers.forEach((observer) => observer.disconnect());
        rows.delete(entry.row);
    }

    // The sound font chooser, once, above the rows.
    function addFontChooser() {
        const rowsHolder = document.getElementById("rows");
        if (!rowsHolder)
            return;
        const line = create("p", "sound-font");
        const label = create("label", "", "Sound font to play with (.sf2 or .sf3): ");
        const input = create("input");
        input.type = "file";
        input.id = "sound-font";
        input.accept = ".sf2,.sf3";
        label.append(input);
        const builtInWords = " TimGM6mb, built in, until you choose another for this session.";
        const said = create("span", "hint", builtInWords);
        const builtIn = create("button", "", "Use the built-in sound font");
        builtIn.type = "button";
        builtIn.id = "sound-font-built-in";
        builtIn.hidden = true;
        // The synthesizer that sounds takes the font chosen when next played.
        const dropSynth = () => {
            if (engine && engine.synth) {
                const playing = engine.player && engine.player.playing ? engine.player : null;
                if (playing)
                    playing.pause();
                engine.synth.close();
                engine.synth = null;
            }
        };
        const choose = (font, words) => {
            ownFont = font;
            said.textContent = words;
            line.classList.remove("failed");
            builtIn.hidden = !font;
            dropSynth();
        };
        input.addEventListener("change", async () => {
            const file = input.files[0];
            if (!file)
                return;
            choose({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) }, ` ${file.name}, for this session.`);
        });
        builtIn.addEventListener("click", () => {
            input.value = "";
            choose(null, builtInWords);
        });
        fontLine = {
            unreadable(name) {
                said.textContent = ` ${name} cannot be read as a sound font: nothing plays with it.`;
                line.classList.add("failed");
            },
        };
        line.append(label, said, " ", builtIn);
        rowsHolder.before(line);
    }

    addFontChooser();
    window.kalvenPage = Object.assign(window.kalvenPage || {}, { render });
    return {
        attach,
        inUse,
        detach,
        // What tests and scripts may ask of a row's player.
        state(fileName) {
            const entry = entryOf(fileName);
            buildRow(entry);
            const player = rows.get(entry.row);
            return {
                playing: player.playing, version: player.version, song: player.song, position: player.position(),
                start: player.start,
                duration: player.duration, pressedAt: player.pressedAt,
                soundingAt: engine && engine.player === player ? engine.soundingAt : 0,
            };
        },
    };
})();
