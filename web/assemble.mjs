// Puts the page together in its output folder: the static files of web/,
// the emscripten module, the zip library as scripts/web.sh bundled it, and one script
// of data made here (the WebAssembly as base64, the example map, the
// MT-32's program names from data/patchcnv.md), so that the page fetches
// nothing when it runs.
//   node web/assemble.mjs WASM_DIR ZIP_LIBRARY OUT
import { readFileSync, writeFileSync, copyFileSync, mkdirSync, statSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmDir, zipLibrary, out] = process.argv.slice(2);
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
for (const file of ["index.html", "page.css", "page.js", "timbres.js"])
    copyFileSync(join(web, file), join(out, file));

let total = 0;
for (const file of ["index.html", "page.css", "page.js", "timbres.js", "page-data.js", "kalven.js", "jszip.js"])
    total += statSync(join(out, file)).size;
console.log(`The page: ${out}/index.html, ${total} bytes in all.`);
