// The page: files in, one row each with kalven-check's verdict and report
// and a picture of where the conversion changes bytes; the map, loaded,
// edited and saved; the copies out. Everything a file holds goes into the
// page as text, never as markup.
"use strict";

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

const markNames = ["mapped", "data", "timing", "structure", "missed"];

let kalven = null;
const entries = [];
let skipped = 0;
let pending = 0;
// The map as bytes held in a string, one character a byte, so that an edit
// keeps every other byte as it was.
let mapText = exampleMap;
let mapName = "patchcnv.txt";
let mapAnswer = null;
let generation = 0;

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
    $("map-name").textContent = mapName;
    $("map-state").textContent = mapAnswer.message
        ? `${mapAnswer.message}: nothing can be checked or converted with it.`
        : mapName === "patchcnv.txt" && mapText === exampleMap
            ? "The example map, data/patchcnv.txt, for the MT-32's 128 factory programs."
            : `${mapLines().length < 128 ? mapLines().length : 128} lines read as KALVEN reads them.`;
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
    const suspects = new Map();
    for (const suspect of mapAnswer.suspects || [])
        suspects.set(suspect.line, suspect);
    for (let k = 0; k < 128; ++k) {
        const row = body.rows[k];
        const line = lines[k];
        const input = row.cells[2].firstChild;
        if (document.activeElement !== input)
            input.value = line ? mapText.slice(line.start, line.body) : "";
        row.cells[3].textContent = mapAnswer.table ? becomes(mapAnswer.table[k]) : "";
        const suspect = suspects.get(k + 1);
        row.classList.toggle("suspect", Boolean(suspect));
        row.cells[4].textContent = suspect
            ? suspect.split ? `read as ${suspect.entries} entries` : "outside 1 to 128"
            : "";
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

function stemAndExtension(name) {
    const base = name.lastIndexOf("/") + 1;
    const dot = name.lastIndexOf(".");
    return dot > base ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

// KALVEN's copy and the exact copy keep the source's extension; the
// Standard MIDI files are named as --write-smf NAME.mid names them.
function copyNames(name) {
    const [stem, extension] = stemAndExtension(name);
    return { kalven: `${stem}-gm${extension}`, exact: `${stem}-exact${extension}`, smf: `${stem}.mid` };
}

function say(entry, text, error) {
    for (const line of text.split("\n"))
        if (line)
            entry.messages.append(element("li", error ? "error" : "", line));
}

function addEntry(file, path) {
    const row = $("row-template").content.firstElementChild.cloneNode(true);
    const entry = { name: path, file, bytes: null, row, result: null, messages: row.querySelector(".messages") };
    row.dataset.file = path;
    row.querySelector(".verdict-line").textContent = `${path}: waiting to be read`;
    const names = copyNames(path);
    const kalvenButton = row.querySelector(".kalven");
    const exactButton = row.querySelector(".exact");
    const smfButton = row.querySelector(".smf");
    kalvenButton.textContent = `KALVEN's copy (${names.kalven})`;
    exactButton.textContent = `The exact copy (${names.exact})`;
    smfButton.textContent = `Standard MIDI files (${names.smf} …)`;
    kalvenButton.addEventListener("click", () => saveCopies(entry, "kalven"));
    exactButton.addEventListener("click", () => saveCopies(entry, "exact"));
    smfButton.addEventListener("click", () => saveCopies(entry, "smf"));
    $("rows").append(row);
    entries.push(entry);
    kalvenPlayer.attach(entry);
    return entry;
}

async function readEntry(entry) {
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

async function checkEntry(entry, run) {
    await readEntry(entry);
    if (run !== generation)
        return;
    const row = entry.row;
    entry.messages.replaceChildren();
    const line = row.querySelector(".verdict-line");
    const writtenFor = row.querySelector(".written-for");
    const report = row.querySelector(".report");
    const picture = row.querySelector(".picture");
    const fail = (message) => {
        entry.result = null;
        delete row.dataset.verdict;
        delete row.dataset.writtenFor;
        line.textContent = entry.name;
        writtenFor.textContent = "";
        report.textContent = "";
        picture.replaceChildren();
        say(entry, message, true);
        row.querySelector(".downloads").hidden = true;
    };
    if (entry.problem)
        return fail(entry.problem);
    const result = await guarded(entry, () => JSON.parse(kalven.checkFile(entry.name, options())));
    if (result.message)
        return fail(result.message);
    entry.result = result;
    row.dataset.verdict = result.verdict;
    row.dataset.writtenFor = result.written_for;
    line.textContent = result.verdict_line;
    writtenFor.textContent = result.written_for_line;
    report.textContent = result.report;
    row.querySelector(".downloads").hidden = false;
    row.querySelector(".kalven").hidden = result.kalven_refuses;
    row.querySelector(".smf").hidden = result.format !== "xmi";
    drawPicture(picture, result);
}

function updateSummary() {
    const checked = entries.filter((entry) => entry.result).length;
    let text = entries.length === 1 ? "1 file" : `${entries.length} files`;
    if (checked !== entries.length)
        text += `, ${checked} checked`;
    if (skipped > 0)
        text += `; ${skipped === 1 ? "1 file" : `${skipped} files`} skipped: not music`;
    $("summary").textContent = entries.length || skipped ? text + "." : "";
    $("zip").disabled = checked === 0;
    $("clear").disabled = entries.length === 0 && skipped === 0;
    document.body.dataset.pending = String(pending);
    document.body.dataset.run = String(generation);
}

// Checks the rows one after the other, letting the page breathe between
// files; a newer run (another map, more files) takes over from an older.
async function recheck(list) {
    const run = generation;
    pending += list.length;
    updateSummary();
    for (const [i, entry] of list.entries()) {
        if (i > 0)
            await new Promise((resolve) => setTimeout(resolve, 0));
        if (run !== generation)
            return;
        await checkEntry(entry, run);
        if (run !== generation)
            return;
        --pending;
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
    for (const { file, path, inFolder } of files) {
        if (inFolder) {
            // A folder's files are music by their first bytes, as the
            // command line's folder form tells them.
            const head = new Uint8Array(await file.slice(0, kalven.formatProbeSize).arrayBuffer());
            if (kalven.formatOf(head) === "none") {
                ++skipped;
                continue;
            }
        }
        added.push(addEntry(file, path));
    }
    await recheck(added);
}

// The picture: each track or song a bar as long as it plays, and a mark in
// each of its cells where the conversion changes a byte, the worst one
// there deciding the colour.
function drawPicture(holder, result) {
    const svgNs = "http://www.w3.org/2000/svg";
    const draw = (tag, attributes, parent) => {
        const made = document.createElementNS(svgNs, tag);
        for (const [key, value] of Object.entries(attributes))
            made.setAttribute(key, String(value));
        parent.append(made);
        return made;
    };
    const picture = result.picture;
    const rows = picture.tracks.map((track, i) => ({
        label: `${result.format === "xmi" ? "song" : "track"} ${i + 1}`,
        fraction: picture.seconds > 0 ? track.seconds / picture.seconds : 1,
        marks: track.marks,
    }));
    if (picture.outside)
        rows.push({ label: "other bytes", fraction: 1, marks: picture.outside });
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
    rows.forEach((row, i) => {
        const y = top + i * rowHeight;
        draw("text", { x: 0, y: y + 10 }, svg).textContent = row.label;
        draw("rect", { class: "track", x: left, y: y + 1, width: Math.max(1, span * row.fraction), height: rowHeight - 3 }, svg);
        for (const [at, kind] of row.marks)
            draw("rect", {
                class: markNames[kind], x: left + at * cell, y: y + 1,
                width: Math.max(2, cell), height: rowHeight - 3,
            }, svg);
    });
    const axis = top + rows.length * rowHeight + 12;
    const endLabel = picture.outside && rows.length === 1
        ? "the file's bytes, first to last"
        : `${picture.seconds.toFixed(1)} s`;
    draw("text", { x: left, y: axis }, svg).textContent = "0 s";
    draw("text", { x: width - 10, y: axis, "text-anchor": "end" }, svg).textContent = endLabel;
}

// The copies

function copyBytes() {
    const bytes = kalven.madeBytes().slice();
    kalven.releaseMade();
    return bytes;
}

// The copies of one kind of one file, as [name, bytes] pairs; a refusal is
// told in the row and gives none.
async function makeCopies(entry, kind) {
    await readEntry(entry);
    if (!entry.bytes)
        return [];
    const names = copyNames(entry.name);
    const answer = await guarded(entry, () => {
        if (kind === "kalven")
            return JSON.parse(kalven.kalvenCopy(entry.name));
        if (kind === "exact")
            return JSON.parse(kalven.exactCopy(entry.name, names.exact, options()));
        return JSON.parse(kalven.smfFiles(entry.name, names.smf, options()));
    });
    if (answer.message) {
        say(entry, answer.message, true);
        return [];
    }
    for (const warning of answer.warnings || [])
        say(entry, warning, false);
    if (answer.said)
        say(entry, answer.said, false);
    const bytes = copyBytes();
    if (kind === "kalven")
        return [[names.kalven, bytes]];
    if (kind === "exact")
        return [[names.exact, bytes]];
    const files = [];
    let at = 0;
    for (const file of answer.files) {
        files.push([file.file, bytes.slice(at, at + file.length)]);
        at += file.length;
    }
    return files;
}

async function saveCopies(entry, kind) {
    entry.messages.replaceChildren();
    for (const [name, bytes] of await makeCopies(entry, kind))
        download(name, bytes, "audio/midi");
}

async function saveZip() {
    const zip = new JSZip();
    let count = 0;
    for (const entry of entries) {
        if (!entry.result)
            continue;
        entry.messages.replaceChildren();
        const kinds = ["exact"];
        if (!entry.result.kalven_refuses)
            kinds.unshift("kalven");
        if (entry.result.format === "xmi")
            kinds.push("smf");
        for (const kind of kinds)
            for (const [name, bytes] of await makeCopies(entry, kind)) {
                zip.file(name, bytes);
                ++count;
            }
    }
    if (count > 0)
        download("kalven-copies.zip", await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }),
                 "application/zip");
    $("summary").textContent = `${count === 1 ? "1 file" : `${count} files`} in kalven-copies.zip.`;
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
    $("zip").addEventListener("click", saveZip);
    $("clear").addEventListener("click", () => {
        ++generation;
        entries.length = 0;
        skipped = 0;
        pending = 0;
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
    $("map-example").addEventListener("click", () => {
        mapText = exampleMap;
        mapName = "patchcnv.txt";
        applyMap();
    });
    $("map-save").addEventListener("click", () => download("patchcnv.txt", bytesOfText(mapText), "text/plain"));
}

wire();
const moduleStarted = startModule();
moduleStarted.then(updateSummary);
