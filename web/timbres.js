// SPDX-License-Identifier: GPL-2.0-or-later
// The file's own sounds: a set-up file sent before the music, as --setup
// gives it, and the timbre map, as --timbres gives it, edited as text here
// and saved as timbres.txt. Both are handed to the module, which holds them
// for every check and copy; the rows are checked again after each change.
"use strict";

let timbreText = "";
let timbreName = "";
let badTimbreLine = 0;

// The timbre map's text shown, its bad line chosen.
function showTimbreLine(line) {
    const area = $("timbres-text");
    const lines = area.value.split("\n");
    const start = lines.slice(0, line - 1).reduce((at, text) => at + text.length + 1, 0);
    area.scrollIntoView({ block: "center" });
    area.focus();
    area.setSelectionRange(start, start + (lines[line - 1] || "").length);
}

// A bad timbre map or set-up file, once above the list, with the way to it.
function soundsBanner(kind, message, where) {
    soundsProblems[kind] = message || "";
    $(`${kind}-banner`).hidden = !message;
    $(`${kind}-banner-text`).textContent = message
        ? `${message}: no file can be checked or converted with it. ${where}, under “The file's own sounds”, or:`
        : "";
}

function setupMessage(answer, name) {
    if (answer.message)
        return `${answer.message}: nothing can be checked or converted with it.`;
    if (!name)
        return "No set-up file: each file's own messages alone set the MT-32 up.";
    const count = answer.messages === 1 ? "1 message" : `${answer.messages} messages`;
    return `${name}: ${count}, sent before the music (before each XMI song); written into no copy.`;
}

async function applySetup(bytes, name) {
    await moduleStarted;
    const answer = JSON.parse(kalven.loadSetup(bytes, name));
    $("setup-name").textContent = name || "none";
    $("setup-state").textContent = setupMessage(answer, name);
    $("setup-state").classList.toggle("error", Boolean(answer.message));
    soundsBanner("setup", answer.message, "Choose another set-up file");
    recheckAll();
}

// The map's text is applied as it stands; a name is given once it holds
// anything, since an empty map says nothing.
function timbreMapName() {
    return timbreText.trim() ? timbreName || "timbres.txt" : "";
}

async function applyTimbres() {
    await moduleStarted;
    const name = timbreMapName();
    const answer = JSON.parse(kalven.loadTimbres(bytesOfText(timbreText), name));
    const state = $("timbres-state");
    state.classList.toggle("error", Boolean(answer.message));
    if (answer.message)
        state.textContent = `${answer.message}: nothing can be checked or converted with it.`;
    else if (!name)
        state.textContent = "No timbre map: each memory timbre's program comes from its name.";
    else
        state.textContent = `${answer.lines.length === 1 ? "1 line" : `${answer.lines.length} lines`} read; ` +
            "they come before the judgment of a name.";
    badTimbreLine = answer.message ? answer.line : 0;
    soundsBanner("timbres", answer.message, `Mend line ${answer.line} of the timbre map`);
    recheckAll();
}

function quoted(name) {
    return /[#="]|^\s|\s$/.test(name) ? `"${name.replace(/"/g, "")}"` : name;
}

// A line for each name the music uploads that the map does not hold yet,
// with the program its name gives (or 1, to be edited).
async function addMusicNames() {
    const known = new Set();
    const answer = JSON.parse(kalven.loadTimbres(bytesOfText(timbreText), timbreMapName()));
    for (const line of answer.lines || [])
        known.add(line.name);
    const added = [];
    for (const entry of entries) {
        await readEntry(entry);
        if (!entry.bytes)
            continue;
        const uploads = await guarded(entry, () => JSON.parse(kalven.timbresOf(entry.name, options())));
        for (const upload of Array.isArray(uploads) ? uploads : []) {
            const key = upload.name.trim().toLowerCase();
            if (!key || known.has(key))
                continue;
            known.add(key);
            const program = upload.program || 1;
            added.push(`${quoted(upload.name)} = ${program}  # ${gmNames[program - 1]}` +
                       (upload.program ? ", from its name" : ", its name says nothing") + `; ${entry.name}\n`);
        }
    }
    if (added.length === 0)
        return;
    if (timbreText && !timbreText.endsWith("\n"))
        timbreText += "\n";
    timbreText += added.join("");
    $("timbres-text").value = timbreText;
    await applyTimbres();
}

function wireTimbres() {
    $("setup-file").addEventListener("change", async (event) => {
        const file = event.target.files[0];
        event.target.value = "";
        if (file)
            await applySetup(new Uint8Array(await file.arrayBuffer()), file.name);
    });
    $("setup-none").addEventListener("click", () => applySetup(new Uint8Array(0), ""));
    $("setup-banner-none").addEventListener("click", () => applySetup(new Uint8Array(0), ""));
    $("timbres-banner-show").addEventListener("click", () => showTimbreLine(badTimbreLine));
    $("timbres-file").addEventListener("change", async (event) => {
        const file = event.target.files[0];
        event.target.value = "";
        if (!file)
            return;
        timbreText = textOfBytes(new Uint8Array(await file.arrayBuffer()));
        timbreName = file.name;
        $("timbres-text").value = timbreText;
        await applyTimbres();
    });
    $("timbres-text").addEventListener("change", () => {
        timbreText = $("timbres-text").value;
        applyTimbres();
    });
    $("timbres-add").addEventListener("click", addMusicNames);
    $("timbres-save").addEventListener("click", () =>
        download(timbreName || "timbres.txt", bytesOfText(timbreText), "text/plain"));
    moduleStarted.then(() => {
        $("setup-state").textContent = setupMessage({}, "");
        $("timbres-state").textContent = "No timbre map: each memory timbre's program comes from its name.";
    });
}

wireTimbres();
