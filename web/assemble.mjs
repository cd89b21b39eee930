// SPDX-License-Identifier: GPL-2.0-or-later
// Puts the page together in its output folder: the static files of web/,
// the emscripten module, the zip library as scripts/web.sh bundled it, and one script
// of data made here (the WebAssembly as base64, the example map, the
// MT-32's program names from data/patchcnv.md), so that the page fetches
// nothing when it runs; and what it plays with, read only when it first
// plays: the synthesizer scripts/web.sh bundled, the sound font as a script
// of its own; and the licences of all of it.
//   node web/assemble.mjs WASM_DIR ZIP_LIBRARY OUT SYNTH_DIR SOUND_FONT
import { readFileSync, writeFileSync, copyFileSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join, dirname, basename } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmDir, zipLibrary, out, synthDir, soundFont] = process.argv.slice(2);
const web = dirname(fileURLToPath(import.meta.url));
const data = join(web, "..", "data");
mkdirSync(out, { recursive: true });

// Line k of the table: "| k | MT-32 name | GM | GM name | why |".
const mt32Names = [];
for (const line of readFileSync(join(data, "patchcnv.md"), "utf8").split("\n")) {
    const cells = line.split("|").map((cell) => cell.trim());
    if (cells.length >= 6 && /^\d+$/.test(cells[1]))
        mt32Names[Number(cells[1]) - 1] = cells[2];
}
if (mt32Names.length !== 128 || mt32Names.some((name) => !name))
    throw new Error("data/patchcnv.md does not name all 128 MT-32 programs");

const wasm = readFileSync(join(wasmDir, "kalven.wasm")).toString("base64");
const exampleMap = readFileSync(join(data, "patchcnv.txt"), "latin1");
writeFileSync(join(out, "page-data.js"),
    "// Made by web/assemble.mjs from the build and data/.\n" +
    `var kalvenWasm = ${JSON.stringify(wasm)};\n` +
    `var exampleMap = ${JSON.stringify(exampleMap)};\n` +
    `var mt32Names = ${JSON.stringify(mt32Names)};\n`);

copyFileSync(join(wasmDir, "kalven.js"), join(out, "kalven.js"));
copyFileSync(zipLibrary, join(out, "jszip.js"));
for (const file of ["index.html", "page.css", "page.js", "player.js", "player.css", "timbres.js"])
    copyFileSync(join(web, file), join(out, file));

// A script, not the file itself: from file:// a page may not fetch it.
copyFileSync(join(synthDir, "synth.js"), join(out, "synth.js"));
writeFileSync(join(out, "soundfont.js"),
    "// Made by web/assemble.mjs from Debian's timgm6mb-soundfont; its licence is licences/timgm6mb-soundfont.txt.\n" +
    `var kalvenSoundFont = ${JSON.stringify({ name: basename(soundFont), data: readFileSync(soundFont).toString("base64") })};\n`);
const synthPackage = join(synthDir, "node_modules", "js-synthesizer");
mkdirSync(join(out, "licences"), { recursive: true });
copyFileSync(join(synthPackage, "LICENSE"), join(out, "licences", "js-synthesizer.txt"));
copyFileSync(join(synthPackage, "externals", "LICENSE.fluidsynth.txt"), join(out, "licences", "fluidsynth.txt"));
writeFileSync(join(out, "licences", "timgm6mb-soundfont.txt"),
    readFileSync("/usr/share/doc/timgm6mb-soundfont/copyright", "utf8") + "\n\n" +
    readFileSync("/usr/share/common-licenses/GPL-2", "utf8"));
// jszip.js bundles JSZip and what it uses, each as Debian packages it.
const zipPackages = ["node-jszip", "node-pako", "node-lie", "node-immediate", "node-setimmediate"];
writeFileSync(join(out, "licences", "jszip.txt"),
    "jszip.js is JSZip bundled with what it uses: pako, lie, immediate and\n" +
    "setImmediate, as Debian's packages node-jszip, node-pako, node-lie,\n" +
    "node-immediate and node-setimmediate give them. JSZip is offered under the\n" +
    "MIT licence (Expat) or the GNU GPL 3; the page uses it under the MIT licence.\n" +
    "Their copyright files follow.\n" +
    zipPackages.map((name) => `\n== ${name}\n\n` + readFileSync(`/usr/share/doc/${name}/copyright`, "utf8")).join(""));
// The page itself, and the copyright of every part of it.
copyFileSync(join(web, "..", "LICENSE"), join(out, "licences", "kalven.txt"));
copyFileSync(join(web, "..", "doc", "copyright"), join(out, "licences", "copyright.txt"));

const sizeOf = (files) => files.reduce((sum, file) => sum + statSync(join(out, file)).size, 0);
const opening = sizeOf(["index.html", "page.css", "page.js", "player.js", "player.css", "timbres.js", "page-data.js", "kalven.js", "jszip.js"]);
// Whatever the output folder holds is the page, and is counted.
let total = 0;
for (const entry of readdirSync(out, { recursive: true, withFileTypes: true }))
    if (entry.isFile())
        total += statSync(join(entry.parentPath ?? entry.path, entry.name)).size;
console.log(`The page: ${out}/index.html, ${total} bytes in all: ${opening} read when it opens; ` +
    `${sizeOf(["synth.js"])} of synthesizer and ${sizeOf(["soundfont.js"])} of sound font when it first plays.`);
