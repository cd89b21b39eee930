// SPDX-License-Identifier: GPL-2.0-or-later
// The page: files in, one row each in the command line's order with
// kalven-check's verdict, its downloads, and opened its report and a
// picture of where the conversion changes bytes; the counts of the list,
// each a filter; the map, loaded, edited and saved; the copies out. Everything a file holds goes into the
// page as text, never as markup.
"use strict";

// Opened without the files beside it (index.html alone, out of a zip), the
// page says which are missing, and goes no further.
(() => {
    const notice = document.getElementById("unpacked");
    const missing = [["page-data.js", typeof kalvenWasm], ["kalven.js", typeof createKalven],
        ["jszip.js", typeof JSZip], ["player.js", typeof kalvenPlayer]]
        .filter(([, type]) => type === "undefined").map(([name]) => name);
    if (missing.length === 0)
        return notice.remove();
    notice.classList.add("missing");
    notice.firstElementChild.textContent = `This page works only in its folder: ${missing.join(", ")} ` +
        `${missing.length === 1 ? "is" : "are"} not beside index.html. Unpack the whole folder, then open its ` +
        "index.html from there.";
    document.body.dataset.pending = "missing";
    throw new Error(`not beside index.html: ${missing.join(", ")}`);
})();

// The General MIDI programs, counted from 1.
const gmNames = [
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet", "Celesta", "Glockenspiel", "Music Box",
    "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ", "Percussive Organ",
    "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass",
    "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1", "Slap Bass 2",
    "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings",
    "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1", "String Ensemble 2",
    "SynthStrings 1", "SynthStrings 2", "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit", "Trumpet",
    "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass+lead)", "Pad 1 (new age)", "Pad 2 (warm)",
    "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
    "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba",
    "Bag pipe", "Fiddle", "Shannai", "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum",
    "Melodic Tom", "Synth Drum", "Reverse Cymbal", "Guitar Fret Noise", "Breath Noise", "Seashore",
    "Bird Tweet", "Telephone Ring", "Helicopter", "Applause", "Gunshot",
];

// The picture's marks, by the numbers the module gives them.
const markNames = ["mapped", "data", "timing", "structure", "missed", "kept"];
// Of several marks in one place, the one shown, as the module ranks them.
const markRank = { kept: 0, missed: 1, mapped: 2, data: 3, timing: 4, structure: 5 };
const deviceNames = { gm: "General MIDI", gs: "GS", xg: "XG" };
const anyDeviceWords = "“write a file made for General MIDI, GS or XG all the same”";

let kalven = null;
// In the byte order of the paths' UTF-8, as the command line lists them.
const entries = [];
let skipped = 0;
let pending = 0;
// Files chosen and not yet looked at, while a folder is read.
let reading = 0;
// The map as bytes held in a string, one character a byte, so that an edit
// keeps every other byte as it was. The module names it as the command line
// would; the page calls the built-in one "the example map".
let mapText = exampleMap;
let mapName = "patchcnv.txt";
let mapAnswer = null;
let generation = 0;
// A timbre map or set-up file that cannot be used stops every file alike:
// its message, said once above the list by timbres.js.
const soundsProblems = { timbres: "", setup: "" };
// What the list shows: every row, or those of one count of the table.
let filter = null;

const $ = (id) => document.getElementById(id);

function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className)
        made.className = className;
    if (text !== undefined)
        made.textContent = text;
    return made;
}

function bytesOfText(text) {
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i)
        bytes[i] = text.charCodeAt(i) & 0xff;
    return bytes;
}

function textOfBytes(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192)
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return text;
}

function options() {
    return {
        everyLine: $("every-line").checked,
        factoryPatches: $("factory-patches").checked,
        anyDevice: $("any-device").checked,
    };
}

async function startModule(recheckRows = true) {
    kalven = await createKalven({ wasmBinary: bytesOfText(atob(kalvenWasm)) });
    applyMap(recheckRows);
}

// A call into the module that ran out of memory leaves it unusable: the
// file that asked gets the command line's message, and a fresh module
// takes over for the rest.
async function guarded(entry, call) {
    try {
        kalven.hold(entry.bytes.length).set(entry.bytes);
        try {
            return call();
        } finally {
            kalven.releaseHeld();
        }
    } catch (error) {
        console.warn("KALVEN module stopped:", error);
        await startModule(false);
        return { message: kalven.noMemory(entry.name) };
    }
}

// The map

function isExampleMap() {
    return mapName === "patchcnv.txt" && mapText === exampleMap;
}

function mapLines() {
    const lines = [];
    let start = 0;
    while (start < mapText.length && lines.length < 128) {
        let end = mapText.indexOf("\n", start);
        end = end < 0 ? mapText.length : end + 1;
        let body = end;
        if (mapText[body - 1] === "\n")
            --body;
        if (mapText[body - 1] === "\r")
            --body;
        lines.push({ start, body, end });
        start = end;
    }
    return lines;
}

function setLine(index, value) {
    const lines = mapLines();
    while (lines.length <= index) {
        if (mapText.length > 0 && !mapText.endsWith("\n"))
            mapText += "\n";
        mapText += "\n";
        const start = mapText.length - 1;
        lines.push({ start, body: start, end: start + 1 });
    }
    const line = lines[index];
    mapText = mapText.slice(0, line.start) + value + mapText.slice(line.body);
}

function applyMap(recheckRows = true) {
    mapAnswer = JSON.parse(kalven.loadMap(bytesOfText(mapText), mapName));
    const example = isExampleMap();
    $("map-name").textContent = example ? "the example map" : mapName;
    $("map-state").textContent = mapAnswer.message
        ? `${mapAnswer.message}: nothing can be checked or converted with it.`
        : example
            ? "The example map, for the MT-32's 128 factory programs, built into the page."
            : `${mapLines().length < 128 ? mapLines().length : 128} lines read as KALVEN reads them.`;
    // A map that cannot be used is said once, above the list, not on every row.
    $("map-banner").hidden = !mapAnswer.message;
    $("map-banner-text").textContent = mapAnswer.message
        ? `${mapAnswer.message}: no file can be checked or converted with it. Load a map of 128 lines, or:`
        : "";
    const warnings = $("map-warnings");
    warnings.replaceChildren();
    for (const suspect of mapAnswer.suspects || [])
        warnings.append(element("li", "", suspect.warning));
    fillMapTable();
    if (recheckRows)
        recheckAll();
}

function becomes(entry) {
    // KALVEN keeps the number less one in a byte and writes that byte.
    const program = entry + 1;
    return program <= 128 ? `${program} ${gmNames[program - 1]}` : `${program}: no program`;
}

// What is wrong with a line, each of its faults: a line may be read as
// several entries and hold a number outside 1 to 128 in one of them.
function suspectReason(suspect) {
    if (suspect.split)
        return `read as ${suspect.entries} entries (programs ${suspect.program} to ` +
            `${suspect.program + suspect.entries - 1}), which moves every later line`;
    return `program ${suspect.program} gets ${suspect.value}, outside 1 to 128`;
}

function fillMapTable() {
    const body = $("map-table").tBodies[0];
    if (body.rows.length === 0)
        for (let k = 0; k < 128; ++k) {
            const row = body.insertRow();
            row.insertCell().textContent = String(k + 1);
            row.insertCell().textContent = mt32Names[k];
            const input = element("input");
            input.type = "text";
            input.id = `map-line-${k + 1}`;
            input.setAttribute("aria-label", `line ${k + 1}, ${mt32Names[k]}`);
            input.addEventListener("change", () => {
                setLine(k, input.value);
                applyMap();
            });
            row.insertCell().append(input);
            row.insertCell().className = "becomes";
            row.insertCell().className = "note";
        }
    const lines = mapLines();
    const reasons = new Map();
    for (const suspect of mapAnswer.suspects || [])
        reasons.set(suspect.line, [...(reasons.get(suspect.line) || []), suspectReason(suspect)]);
    for (let k = 0; k < 128; ++k) {
        const row = body.rows[k];
        const line = lines[k];
        const input = row.cells[2].firstChild;
        if (document.activeElement !== input)
            input.value = line ? mapText.slice(line.start, line.body) : "";
        row.cells[3].textContent = mapAnswer.table ? becomes(mapAnswer.table[k]) : "";
        const reason = reasons.get(k + 1);
        row.classList.toggle("suspect", Boolean(reason));
        row.cells[4].textContent = reason ? reason.join("; ") : "";
    }
}

function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = element("a");
    link.href = url;
    link.download = name.slice(name.lastIndexOf("/") + 1);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Files and their rows

const utf8 = new TextEncoder();

function byteOrder(a, b) {
    const n = Math.min(a.key.length, b.key.length);
    for (let i = 0; i < n; ++i)
        if (a.key[i] !== b.key[i])
            return a.key[i] - b.key[i];
    return a.key.length - b.key.length;
}

function stemAndExtension(name) {
    const dot = name.lastIndexOf(".");
    return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

function songCount(entry) {
    return entry.result && entry.result.format === "xmi" ? Math.max(1, entry.result.picture.tracks.length) : 1;
}

// The names of a file's downloads from its own: the Standard MIDI file
// NAME-gm.mid (its songs numbered as --write-smf numbers them), the exact
// copy NAME-exact.EXT, KALVEN's copy NAME-kalven.EXT; in the folder of the
// file, for a zip.
function namesFrom(entry, stem, extension) {
    const folder = entry.name.slice(0, entry.name.lastIndexOf("/") + 1);
    const smf = `${stem}-gm.mid`;
    const count = songCount(entry);
    const songs = count === 1 ? [smf] : Array.from({ length: count }, (_, k) => `${stem}-gm-${k + 1}.mid`);
    return { folder, smf, songs, exact: `${stem}-exact${extension}`, kalven: `${stem}-kalven${extension}` };
}

// No two files of the list give one download name, whatever their folders
// and letter case (a Windows folder ignores it): where two would
// (intro.mid and intro.xmi, or two folders' intro.mid), the later in the
// list's order gets "NAME (2)", and so on.
function assignNames() {
    const taken = new Set();
    for (const entry of entries) {
        const base = entry.name.slice(entry.name.lastIndexOf("/") + 1);
        const [stem, extension] = stemAndExtension(base);
        for (let n = 1; ; ++n) {
            const names = namesFrom(entry, n === 1 ? stem : `${stem} (${n})`, extension);
            const all = [...names.songs, names.exact, names.kalven].map((name) => name.toLowerCase());
            if (all.some((name) => taken.has(name)))
                continue;
            all.forEach((name) => taken.add(name));
            entry.names = names;
            break;
        }
        labelDownloads(entry);
    }
}

function listed(names) {
    return names.length === 1 ? names[0] : `${names[0]} … ${names[names.length - 1]}`;
}

// The page's own words for what the command line refuses with
// --any-device: the checkbox is what the page has.
function deviceRefusal(entry) {
    const device = deviceNames[entry.result.written_for] || "another device";
    return `${entry.name}: no exact copy: its own messages say it was written for ${device}, not the MT-32, ` +
        `and it plays as it is. Tick ${anyDeviceWords} above to have one all the same.`;
}

function exactRefused(entry) {
    return entry.result.for_another_device && !$("any-device").checked;
}

// KALVEN's own refusal, as its verdict line tells it.
function kalvenRefusal(entry) {
    return `${entry.name}: KALVEN refuses it and leaves just its first four bytes in its copy`;
}

// Why each download of a checked file would be refused, by its kind: ""
// for one that is given.
function refusalsOf(entry) {
    const result = entry.result;
    if (!result)
        return {};
    return {
        smf: result.smf_refusal || "",
        exact: result.exact_refusal || (exactRefused(entry) ? deviceRefusal(entry) : ""),
        kalven: result.kalven_refuses ? kalvenRefusal(entry) : "",
    };
}

// What a device is, for those who have never heard its name.
const deviceGlosses = { gm: "General MIDI", gs: "GS, Roland's General MIDI", xg: "XG, Yamaha's General MIDI" };

// The row's first line, for someone who knows nothing of MIDI: what the
// music was written for and which download to take. The command line's
// verdict line follows it for those who want it.
function plainWords(entry) {
    const result = entry.result;
    if (!result)
        return "";
    if (result.damaged_at !== undefined)
        return `damaged at byte ${result.damaged_at}: it cannot be converted`;
    if (result.verdict === "unreadable")
        return "not a Standard MIDI or XMI file: it cannot be converted";
    const device = deviceGlosses[result.written_for];
    const likely = result.written_for_likely ? "likely " : "";
    if (device && smfAsItIs(entry))
        return `${likely}already for ${device}: it plays as it is`;
    if (device)
        return `${likely}already for ${device}, converted all the same as the options ask: Plays anywhere treats it as ` +
            "music for the MT-32";
    if (result.written_for === "mt32")
        return "for the MT-32: take Plays anywhere for a General MIDI device";
    return "names no device, so taken as for the MT-32: take Plays anywhere for a General MIDI device";
}

function sayPlainly(entry) {
    const words = entry.checked ? plainWords(entry) : "waiting to be read";
    if (!entry.built) {
        entry.line.textContent = `${entry.name}${words ? `: ${words}.` : ""}` +
            (entry.result ? ` ${entry.result.verdict_line}` : "");
        return;
    }
    entry.row.querySelector(".plain-words").textContent = words ? `: ${words}.` : "";
    entry.row.querySelector(".verdict-mark").textContent = entry.result ? entry.result.verdict_mark : "";
}

// Each download named with the file it comes from, so that the buttons of
// a long list read apart.
function nameDownloads(entry) {
    for (const kind of ["smf", "exact", "kalven"]) {
        const button = entry.row.querySelector(`.${kind}`);
        button.setAttribute("aria-label", `${button.textContent}, from ${entry.name}`);
    }
}

function smfAsItIs(entry) {
    return entry.result.smf_as_it_is && !$("any-device").checked;
}

function labelDownloads(entry) {
    if (!entry.built || !entry.names)
        return;
    const row = entry.row;
    const names = entry.names;
    const smf = row.querySelector(".smf");
    const exact = row.querySelector(".exact");
    const kalvenButton = row.querySelector(".kalven");
    const result = entry.result;
    const plain = result && smfAsItIs(entry);
    smf.textContent = `${plain ? "Plays anywhere, as it is" : "Plays anywhere"}: ${listed(names.songs)}`;
    smf.title = plain
        ? "Written for a General MIDI device already: the Standard MIDI file as it is"
        : "Standard MIDI, rendered for a General MIDI device (as kalven-check --write-smf)";
    exact.textContent = `Exact copy: ${names.exact}`;
    exact.title = "Every program change mapped, no other byte changed (as kalven-check --write-exact); " +
        "the source's own format";
    kalvenButton.textContent = `KALVEN's copy: ${names.kalven}`;
    kalvenButton.title = "What KALVEN writes, in the source's own format";
    // A download that would be refused cannot be clicked, and says why beside.
    const refused = refusalsOf(entry);
    for (const [kind, button] of [["smf", smf], ["exact", exact], ["kalven", kalvenButton]]) {
        button.disabled = Boolean(refused[kind]);
        if (refused[kind])
            button.title = refused[kind];
    }
    const reasons = [...new Set(Object.values(refused).filter(Boolean))];
    row.querySelector(".refusals").replaceChildren(...reasons.map((why) => element("li", "", why)));
    nameDownloads(entry);
}

function say(entry, text, error) {
    for (const line of text.split("\n"))
        if (line)
            entry.messages.append(element("li", error ? "error" : "", line));
}

// A row is a line of text until it comes near the view or is asked for:
// its controls, strip, player and report are made then, and go again when
// it is far from the view and nothing of it is in use, so that a long list
// costs little more than its lines, and the browser's find still reads
// every file's name and verdict.
const entryOfRow = new WeakMap();
const rowsInView = new IntersectionObserver((seen) => {
    for (const change of seen) {
        const entry = entryOfRow.get(change.target);
        if (entry && change.isIntersecting)
            buildRow(entry);
        else if (entry)
            unbuildRow(entry);
    }
}, { rootMargin: "100% 0px" });

function addEntry(file, path) {
    const row = element("article", "file");
    const entry = {
        name: path, key: utf8.encode(path), file, bytes: null, row, result: null, built: false, checked: false,
        line: element("p", "line"), messages: element("ul", "messages"),
    };
    row.dataset.file = path;
    // A stop for the keyboard, as the made row's line is.
    entry.line.tabIndex = 0;
    row.append(entry.line, entry.messages);
    sayPlainly(entry);
    entryOfRow.set(row, entry);
    // A file chosen again takes its own place.
    const again = entries.findIndex((other) => other.name === path);
    if (again >= 0)
        dropRow(entries.splice(again, 1)[0]);
    entries.push(entry);
    rowsInView.observe(row);
    return entry;
}

function dropRow(entry) {
    rowsInView.unobserve(entry.row);
    entry.row.remove();
    entry.bytes = null;
}

function buildRow(entry) {
    if (entry.built)
        return;
    entry.built = true;
    const row = entry.row;
    const made = $("row-template").content.firstElementChild.cloneNode(true);
    made.querySelector(".messages").replaceWith(entry.messages);
    entry.line.remove();
    row.append(...Array.from(made.childNodes));
    row.querySelector(".file-name").textContent = entry.name;
    row.querySelector(".smf").addEventListener("click", () => saveCopies(entry, "smf"));
    row.querySelector(".exact").addEventListener("click", () => saveCopies(entry, "exact"));
    row.querySelector(".kalven").addEventListener("click", () => saveCopies(entry, "kalven"));
    // A click (or Enter) on the line comes before the row opens, so the
    // picture is there when it does.
    row.querySelector("summary").addEventListener("click", () => drawOpened(entry));
    row.querySelector("details").addEventListener("toggle", () => drawOpened(entry));
    kalvenPlayer.attach(entry);
    showResult(entry);
    labelDownloads(entry);
}

function unbuildRow(entry) {
    const row = entry.row;
    if (!entry.built || row.querySelector("details").open || row.contains(document.activeElement) ||
        kalvenPlayer.inUse(entry))
        return;
    kalvenPlayer.detach(entry);
    entry.built = false;
    entry.drawn = false;
    row.replaceChildren(entry.line, entry.messages);
    sayPlainly(entry);
}

function drawOpened(entry) {
    if (entry.built && entry.result && !entry.drawn) {
        drawPicture(entry.row.querySelector(".picture"), entry.result);
        entry.drawn = true;
    }
}

function placeRows() {
    entries.sort(byteOrder);
    const rows = document.createDocumentFragment();
    for (const entry of entries)
        rows.append(entry.row);
    $("rows").append(rows);
    assignNames();
    showFiltered();
}

// One read a file at a time, however many ask for it.
function readEntry(entry) {
    if (!entry.reading)
        entry.reading = readNow(entry).finally(() => {
            entry.reading = null;
        });
    return entry.reading;
}

async function readNow(entry) {
    if (entry.bytes || entry.problem)
        return;
    // The module words what goes wrong.
    await moduleStarted;
    // As far as kalven-check reads a file by default.
    if (entry.file.size > kalven.maxSize) {
        entry.problem = kalven.tooLarge(entry.name);
        return;
    }
    try {
        entry.bytes = new Uint8Array(await entry.file.arrayBuffer());
    } catch (error) {
        entry.problem = kalven.readFailure(entry.name, error.message);
    }
}

// What the check said, in the row: its line alone until the row is made.
function showResult(entry) {
    sayPlainly(entry);
    if (!entry.built)
        return;
    const row = entry.row;
    const result = entry.result;
    row.querySelector(".verdict-line").textContent = result ? result.verdict_line : "";
    row.querySelector(".written-for").textContent = result ? result.written_for_line : "";
    row.querySelector(".report").textContent = result ? result.report : "";
    row.querySelector(".downloads").hidden = !result;
    const picture = row.querySelector(".picture");
    const strip = row.querySelector(".strip");
    if (!result) {
        picture.replaceChildren();
        strip.replaceChildren();
        row.querySelector(".refusals").replaceChildren();
        return;
    }
    // The picture is drawn when the row opens: a long list draws no more
    // than its lines.
    entry.drawn = false;
    if (row.querySelector("details").open)
        drawOpened(entry);
    drawStrip(strip, result);
}

async function checkEntry(entry, run) {
    await readEntry(entry);
    if (run !== generation)
        return;
    const row = entry.row;
    entry.checked = true;
    entry.messages.replaceChildren();
    const fail = (message) => {
        entry.result = null;
        delete row.dataset.verdict;
        delete row.dataset.writtenFor;
        if (message)
            say(entry, message, true);
        showResult(entry);
    };
    if (entry.problem)
        return fail(entry.problem);
    // The banners above the list say what is wrong with the map, the
    // timbre map or the set-up file.
    if (mapAnswer.message || soundsProblems.timbres || soundsProblems.setup)
        return fail("");
    const result = await guarded(entry, () => JSON.parse(kalven.checkFile(entry.name, options())));
    // What cannot be used is not held: it is read again if asked for.
    if (result.message || result.verdict === "unreadable")
        entry.bytes = null;
    if (result.message)
        return fail(result.message);
    entry.result = result;
    row.dataset.verdict = result.verdict;
    row.dataset.writtenFor = result.written_for;
    showResult(entry);
}

// The table of counts, as kalven-check's after a folder: each count a
// button that shows its files alone, and again all of them.
// Each with a line that says what it counts.
const countRows = [
    { label: "Files", test: () => true, top: true, what: "every file chosen, those skipped too" },
    { label: "exact", test: (entry) => entry.result && entry.result.verdict === "exact",
        what: "KALVEN's copy changes the program numbers alone: it is the exact copy" },
    { label: "data", test: (entry) => entry.result && entry.result.verdict === "data",
        what: "KALVEN's copy changes other bytes too (a note, a controller, a setting), or misses a program" },
    { label: "timing", test: (entry) => entry.result && entry.result.verdict === "timing",
        what: "KALVEN's copy moves music in time" },
    { label: "structure", test: (entry) => entry.result && entry.result.verdict === "structure",
        what: "KALVEN's copy breaks how the file holds together: players may refuse it" },
    { label: "unreadable", test: (entry) => entry.result && entry.result.verdict === "unreadable",
        what: "neither Standard MIDI nor XMI, or damaged from the start: they cannot be converted" },
    { label: "skipped (not music)", skipped: true, what: "files of a folder that are not music by their first bytes" },
    { label: "failed to read or write", test: (entry) => Boolean(entry.problem),
        what: "files the browser could not read, or too large to check" },
    { label: "Written for", top: true, what: "what the music was made to play on, by its own messages" },
    { label: "MT-32", test: (entry) => entry.result && entry.result.written_for === "mt32",
        what: "Roland's MT-32 sound module: the music KALVEN converts" },
    { label: "General MIDI", test: (entry) => entry.result && entry.result.written_for === "gm",
        what: "any General MIDI device already: they play as they are" },
    { label: "GS", test: (entry) => entry.result && entry.result.written_for === "gs",
        what: "Roland's General MIDI: they play as they are" },
    { label: "XG", test: (entry) => entry.result && entry.result.written_for === "xg",
        what: "Yamaha's General MIDI: they play as they are" },
    { label: "unknown", test: (entry) => entry.result && entry.result.written_for === "unknown",
        what: "no device named: taken as for the MT-32" },
];

function fillCounts() {
    const table = $("counts");
    const body = table.tBodies[0];
    table.hidden = entries.length === 0 && skipped === 0;
    if (body.rows.length === 0)
        for (const counted of countRows) {
            const row = body.insertRow();
            row.className = counted.top ? "top" : "under";
            const label = element("th", "", counted.label);
            label.scope = "row";
            row.append(label);
            const cell = row.insertCell();
            const what = row.insertCell();
            what.className = "what";
            what.id = `count-what-${body.rows.length}`;
            what.textContent = counted.what;
            if (counted.test) {
                const button = element("button", "count");
                button.type = "button";
                button.dataset.filter = counted.label;
                button.setAttribute("aria-describedby", what.id);
                button.addEventListener("click", () => {
                    filter = filter === counted || counted.label === "Files" ? null : counted;
                    showFiltered();
                });
                cell.append(button);
            }
        }
    countRows.forEach((counted, i) => {
        const cell = body.rows[i].cells[1];
        // As the command line's, the files counted include those skipped.
        const count = counted.skipped ? skipped
            : counted.label === "Files" ? entries.length + skipped
                : counted.test ? entries.filter(counted.test).length : null;
        const button = cell.querySelector("button");
        if (button) {
            button.textContent = String(count);
            button.setAttribute("aria-pressed", String(filter === counted));
            button.setAttribute("aria-label", `${counted.label}: ${count}; show ${count === 1 ? "it" : "them"} alone`);
        } else {
            cell.textContent = count === null ? "" : String(count);
        }
    });
}

function showFiltered() {
    for (const entry of entries)
        entry.row.hidden = filter !== null && !filter.test(entry);
    document.body.dataset.filter = filter ? filter.label : "";
    fillCounts();
}

let countsShown = 0;

function updateSummary() {
    const checked = entries.filter((entry) => entry.result).length;
    let text = entries.length === 1 ? "1 file" : `${entries.length} files`;
    if (checked !== entries.length)
        text += `, ${checked} checked`;
    if (skipped > 0)
        text += `; ${skipped === 1 ? "1 file" : `${skipped} files`} skipped: not music`;
    if (reading > 0)
        text = `Reading the files chosen: ${entries.length + skipped} so far, ${reading} more`;
    $("summary").textContent = entries.length || skipped || reading ? text + "." : "";
    $("left-out").hidden = true;
    $("zip").disabled = checked === 0;
    $("zip-all").disabled = checked === 0;
    $("clear").disabled = entries.length === 0 && skipped === 0;
    // The table and the filter go over every row: a few times a second
    // while a long list is checked, and whenever it is done.
    const now = performance.now();
    if (pending === 0 || now - countsShown > 250) {
        countsShown = now;
        showFiltered();
    }
    document.body.dataset.pending = String(pending + reading);
    document.body.dataset.run = String(generation);
}

// Lets the page take a click or draw, and come back at once.
function breathe() {
    if (window.scheduler && scheduler.yield)
        return scheduler.yield();
    return new Promise((resolve) => setTimeout(resolve, 0));
}

// The next few files are read while one is checked.
const readAhead = 16;

// Checks the rows one after the other, letting the page breathe between
// files; a newer run (another map, more files) takes over from an older.
async function recheck(list) {
    const run = generation;
    pending += list.length;
    updateSummary();
    let slice = performance.now();
    for (const [i, entry] of list.entries()) {
        for (let k = i; k < Math.min(list.length, i + readAhead); ++k)
            if (!list[k].bytes)
                readEntry(list[k]);
        // Files a few milliseconds at a time, so that a click is taken at once.
        if (performance.now() - slice > 8) {
            await breathe();
            slice = performance.now();
        }
        if (run !== generation)
            return;
        await checkEntry(entry, run);
        if (run !== generation)
            return;
        --pending;
        if (entry.result && songCount(entry) > 1)
            assignNames();
        else
            labelDownloads(entry);
        updateSummary();
    }
}

function recheckAll() {
    ++generation;
    pending = 0;
    recheck(entries.slice());
}

async function addFiles(files) {
    const added = [];
    const run = generation;
    reading += files.length;
    updateSummary();
    await moduleStarted;
    // A folder's files are music by their first bytes, as the command
    // line's folder form tells them: a few read at once.
    const head = ({ file, inFolder }) =>
        // One that cannot be read is listed, to say so.
        inFolder ? file.slice(0, kalven.formatProbeSize).arrayBuffer().then((bytes) => new Uint8Array(bytes), () => null)
            : null;
    let slice = performance.now();
    for (let at = 0; at < files.length; at += readAhead) {
        if (performance.now() - slice > 8) {
            await breathe();
            slice = performance.now();
        }
        const batch = files.slice(at, at + readAhead);
        const heads = await Promise.all(batch.map(head));
        if (run !== generation)
            return;
        reading -= batch.length;
        batch.forEach(({ file, path }, k) => {
            if (heads[k] && kalven.formatOf(heads[k]) === "none")
                ++skipped;
            else
                added.push(addEntry(file, path));
        });
        updateSummary();
    }
    if (run !== generation)
        return;
    placeRows();
    await recheck(added.sort(byteOrder));
}

// The picture

const svgNs = "http://www.w3.org/2000/svg";

function draw(tag, attributes, parent) {
    const made = document.createElementNS(svgNs, tag);
    for (const [key, value] of Object.entries(attributes))
        made.setAttribute(key, String(value));
    parent.append(made);
    return made;
}

// Where notes start, in four shades, darker where more do, the lightest
// still 3:1 against its bar: a path a shade, so that a file of notes in every cell draws as fast as one of few.
function drawNotes(svg, notes, busiest, x0, y, cell, height) {
    const shades = [[], [], [], []];
    for (const [at, count] of notes)
        shades[Math.min(3, Math.ceil(4 * count / busiest) - 1)].push(
            `M${(x0 + at * cell).toFixed(2)} ${y}h${Math.max(1, cell).toFixed(2)}v${height}h${-Math.max(1, cell).toFixed(2)}z`);
    shades.forEach((cells, shade) => {
        if (cells.length > 0)
            draw("path", { class: "notes", d: cells.join(""), "fill-opacity": (0.55 + 0.15 * shade).toFixed(2) }, svg);
    });
}

// A mark's tooltip: the report's line for what is there, and how many more.
function markTitle(mark) {
    const [, , count, line] = mark;
    return count > 1 ? `${line} (and ${count - 1} more here)` : line;
}

// Labels every few seconds or minutes, some eight across at most.
function timeStep(seconds) {
    const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];
    return steps.find((step) => seconds / step <= 8) || Math.ceil(seconds / 8 / 3600) * 3600;
}

function clock(seconds, whole) {
    if (whole < 60)
        return `${seconds} s`;
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60)
        return `${minutes}:${String(seconds % 60).padStart(2, "0")}`;
    return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;
}

// Each track or song a bar as long as it plays, shaded where its notes
// start, and a mark in each of its cells where the conversion changes a
// byte, the worst one there deciding the colour.
function drawPicture(holder, result) {
    const picture = result.picture;
    const rows = picture.tracks.map((track, i) => ({
        label: `${result.format === "xmi" ? "song" : "track"} ${i + 1}`,
        fraction: picture.seconds > 0 ? track.seconds / picture.seconds : 1,
        marks: track.marks,
        notes: track.notes,
    }));
    const byBytes = picture.outside && rows.length === 0;
    if (picture.outside)
        rows.push({ label: "other bytes", fraction: 1, marks: picture.outside, notes: [] });
    holder.replaceChildren();
    if (rows.length === 0)
        return;
    const left = 90;
    const width = 900;
    const rowHeight = 14;
    const top = 4;
    const height = top + rows.length * rowHeight + 18;
    const svg = draw("svg", { viewBox: `0 0 ${width} ${height}`, role: "img" }, holder);
    const counts = rows.map((row) => row.marks.length);
    draw("title", {}, svg).textContent =
        `${result.verdict_line} Marks in ${counts.filter((n) => n > 0).length} of ${rows.length} rows.`;
    const span = width - left - 10;
    const cell = span / picture.cells;
    const busiest = rows.reduce((most, row) => row.notes.reduce((more, [, count]) => Math.max(more, count), most), 1);
    rows.forEach((row, i) => {
        const y = top + i * rowHeight;
        draw("text", { x: 0, y: y + 10 }, svg).textContent = row.label;
        draw("rect", { class: "track", x: left, y: y + 1, width: Math.max(1, span * row.fraction), height: rowHeight - 3 }, svg);
        drawNotes(svg, row.notes, busiest, left, y + 1, cell, rowHeight - 3);
        for (const mark of row.marks)
            draw("title", {}, draw("rect", {
                class: markNames[mark[1]], x: left + mark[0] * cell, y: y + 1,
                width: Math.max(2, cell), height: rowHeight - 3,
            }, svg)).textContent = markTitle(mark);
    });
    const axis = top + rows.length * rowHeight + 12;
    if (byBytes || picture.seconds <= 0) {
        draw("text", { x: left, y: axis, class: "time" }, svg).textContent =
            byBytes ? "the file's bytes, first to last" : "0 s";
        return;
    }
    const step = timeStep(picture.seconds);
    for (let at = 0; at <= picture.seconds; at += step) {
        const x = left + span * at / picture.seconds;
        draw("line", { class: "tick", x1: x, x2: x, y1: top, y2: axis - 9 }, svg);
        draw("text", { x, y: axis, class: "time", "text-anchor": at === 0 ? "start" : "middle" }, svg).textContent =
            clock(at, picture.seconds);
    }
}

// The compact row's strip: every track at once, each cell's mark the worst
// of all its tracks'; a few paths, as cheap to draw for a long list as the
// line itself. The open row's picture has a tooltip on each mark.
function drawStrip(holder, result) {
    const picture = result.picture;
    holder.replaceChildren();
    const marks = new Map();
    for (const list of [...picture.tracks.map((track) => track.marks), picture.outside || []])
        for (const mark of list) {
            const there = marks.get(mark[0]);
            if (there === undefined || markRank[markNames[mark[1]]] > markRank[markNames[there]])
                marks.set(mark[0], mark[1]);
        }
    const notes = new Map();
    for (const track of picture.tracks)
        for (const [at, count] of track.notes)
            notes.set(at, (notes.get(at) || 0) + count);
    let busiest = 1;
    for (const count of notes.values())
        busiest = Math.max(busiest, count);
    const width = 900;
    const height = 8;
    const svg = draw("svg", { viewBox: `0 0 ${width} ${height}`, preserveAspectRatio: "none", role: "img" }, holder);
    draw("title", {}, svg).textContent =
        `${marks.size === 1 ? "1 place" : `${marks.size} places`} marked; the row opens to each`;
    const cell = width / picture.cells;
    draw("rect", { class: "track", x: 0, y: 0, width, height }, svg);
    drawNotes(svg, notes.entries(), busiest, 0, 0, cell, height);
    const kinds = new Map();
    for (const [at, kind] of marks)
        kinds.set(kind, (kinds.get(kind) || "") + `M${(at * cell).toFixed(2)} 0h${Math.max(2, cell).toFixed(2)}v${height}h${-Math.max(2, cell).toFixed(2)}z`);
    for (const [kind, d] of kinds)
        draw("path", { class: markNames[kind], d }, svg);
}

// The copies

function copyBytes() {
    const bytes = kalven.madeBytes().slice();
    kalven.releaseMade();
    return bytes;
}

// The downloads of one kind of one file, as [name, bytes] pairs, each name
// in the file's folder; a refusal is told in the row, gives none and is
// handed back.
async function makeCopies(entry, kind) {
    await readEntry(entry);
    if (!entry.bytes)
        return { files: [], refused: entry.problem };
    const names = entry.names;
    const answer = await guarded(entry, () => {
        if (kind === "kalven")
            return JSON.parse(kalven.kalvenCopy(entry.name));
        if (kind === "exact")
            return JSON.parse(kalven.exactCopy(entry.name, names.folder + names.exact, options()));
        return JSON.parse(kalven.smfFiles(entry.name, names.folder + names.smf, options()));
    });
    if (answer.message) {
        const refused = answer.device_refused && entry.result ? deviceRefusal(entry) : answer.message;
        say(entry, refused, true);
        return { files: [], refused };
    }
    for (const warning of answer.warnings || [])
        say(entry, warning, false);
    if (answer.said)
        say(entry, answer.said, false);
    const bytes = copyBytes();
    if (kind === "kalven")
        return { files: [[names.folder + names.kalven, bytes]] };
    if (kind === "exact")
        return { files: [[names.folder + names.exact, bytes]] };
    const files = [];
    let at = 0;
    for (const file of answer.files) {
        files.push([file.file, bytes.slice(at, at + file.length)]);
        at += file.length;
    }
    return { files };
}

async function saveCopies(entry, kind) {
    entry.messages.replaceChildren();
    for (const [name, bytes] of (await makeCopies(entry, kind)).files)
        download(name, bytes, "audio/midi");
}

// One zip of the rows shown: what plays anywhere (the Standard MIDI
// files), or everything.
async function saveZip(everything) {
    const zip = new JSZip();
    const name = everything ? "kalven-everything.zip" : "kalven-gm.zip";
    let count = 0;
    // What is not in it, and why: the row's refusal or problem.
    const leftOut = [];
    for (const entry of entries) {
        if (entry.row.hidden)
            continue;
        if (!entry.result) {
            leftOut.push(entry.problem || `${entry.name}: not checked yet`);
            continue;
        }
        entry.messages.replaceChildren();
        const refused = refusalsOf(entry);
        for (const kind of everything ? ["smf", "exact", "kalven"] : ["smf"]) {
            if (refused[kind]) {
                leftOut.push(refused[kind]);
                continue;
            }
            const made = await makeCopies(entry, kind);
            if (made.refused)
                leftOut.push(made.refused);
            for (const [file, bytes] of made.files) {
                zip.file(file, bytes);
                ++count;
            }
        }
    }
    if (count > 0)
        download(name, await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }), "application/zip");
    const files = (n) => (n === 1 ? "1 file" : `${n} files`);
    let said = count > 0 ? `${files(count)} in ${name}` : `Nothing for ${name}`;
    if (leftOut.length > 0)
        said += `; ${files(leftOut.length)} left out, ${leftOut.length === 1 ? "as it says" : "each as it says"} below`;
    $("summary").textContent = said + ".";
    $("left-out").replaceChildren(...leftOut.map((why) => element("li", "", why)));
    $("left-out").hidden = leftOut.length === 0;
}

// Choosing and dropping

function listOf(fileList, inFolder) {
    return Array.from(fileList, (file) => ({ file, path: file.webkitRelativePath || file.name, inFolder }));
}

function readAllEntries(reader) {
    return new Promise((resolve, reject) => {
        const all = [];
        const more = () => reader.readEntries((batch) => {
            if (batch.length === 0)
                return resolve(all);
            all.push(...batch);
            more();
        }, reject);
        more();
    });
}

async function walk(item, found, inFolder) {
    if (item.isFile) {
        const file = await new Promise((resolve, reject) => item.file(resolve, reject));
        found.push({ file, path: item.fullPath.replace(/^\//, ""), inFolder });
    } else if (item.isDirectory) {
        for (const child of await readAllEntries(item.createReader()))
            await walk(child, found, true);
    }
}

async function dropped(event) {
    event.preventDefault();
    document.body.classList.remove("dragging");
    const items = Array.from(event.dataTransfer.items || []).map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
    if (items.length === 0 || items.some((item) => !item))
        return addFiles(listOf(event.dataTransfer.files, false));
    const found = [];
    $("summary").textContent = "Reading the folder…";
    for (const item of items)
        await walk(item, found, false);
    await addFiles(found);
}

function wire() {
    $("files").addEventListener("change", (event) => {
        addFiles(listOf(event.target.files, false));
        event.target.value = "";
    });
    $("folder").addEventListener("change", (event) => {
        addFiles(listOf(event.target.files, true));
        event.target.value = "";
    });
    document.addEventListener("dragover", (event) => {
        event.preventDefault();
        document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", (event) => {
        if (!event.relatedTarget)
            document.body.classList.remove("dragging");
    });
    document.addEventListener("drop", dropped);
    for (const id of ["every-line", "factory-patches", "any-device"])
        $(id).addEventListener("change", recheckAll);
    $("zip").addEventListener("click", () => saveZip(false));
    $("zip-all").addEventListener("click", () => saveZip(true));
    // Before the browser has listed a folder, the page says it is at work.
    $("folder").addEventListener("click", () => {
        $("summary").textContent = "Reading the folder…";
    });
    $("folder").addEventListener("cancel", updateSummary);
    // The keyboard on a row not yet made makes it, and goes on to its line.
    $("rows").addEventListener("focusin", (event) => {
        const entry = entryOfRow.get(event.target.parentElement);
        if (!entry || event.target !== entry.line)
            return;
        buildRow(entry);
        entry.row.querySelector("summary").focus();
    });
    $("clear").addEventListener("click", () => {
        ++generation;
        entries.forEach(dropRow);
        entries.length = 0;
        skipped = 0;
        pending = 0;
        reading = 0;
        filter = null;
        rowsInView.disconnect();
        $("rows").replaceChildren();
        updateSummary();
    });
    $("map-file").addEventListener("change", async (event) => {
        const file = event.target.files[0];
        event.target.value = "";
        if (!file)
            return;
        mapText = textOfBytes(new Uint8Array(await file.arrayBuffer()));
        mapName = file.name;
        applyMap();
    });
    const useExample = () => {
        mapText = exampleMap;
        mapName = "patchcnv.txt";
        applyMap();
    };
    $("map-example").addEventListener("click", useExample);
    $("map-banner-example").addEventListener("click", useExample);
    $("map-save").addEventListener("click", () => download("patchcnv.txt", bytesOfText(mapText), "text/plain"));
}

wire();
const moduleStarted = startModule();
moduleStarted.then(updateSummary);
