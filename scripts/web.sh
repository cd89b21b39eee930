#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the page into build-web/: the pure libraries and the page's binding
# compiled with emscripten, Debian's JSZip bundled for the browser by
# Debian's esbuild, the synthesizer (js-synthesizer from npm, at the version
# and integrity web/package-lock.json pins) bundled the same way, Debian's
# TimGM6mb sound font as a script of its own, and the static files of web/.
# Nothing is fetched but Debian's packages and that one npm package.
# build-web/ holds the page alone, what is shipped and uploaded; what the
# build leaves (the emscripten build, npm's packages, bundles before
# assembly, logs) stays in build-web-work/.
# Open build-web/index.html in a browser, from the disk or any static server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh web
# Debian's emscripten finds its acorn there only when told.
export NODE_PATH=/usr/share/nodejs
out=build-web
work=build-web-work
mkdir -p "$work/wasm" "$work/include"
# The JSON header, alone on the include path: the host's /usr/include
# would bring the host's C library into the WebAssembly.
ln -sfn /usr/include/nlohmann "$work/include/nlohmann"
emcmake cmake -S web -B "$work/wasm" -DKALVEN_WERROR=ON -DKALVEN_JSON_INCLUDE="$PWD/$work/include" \
    >"$work/wasm/configure.log" 2>&1 || { cat "$work/wasm/configure.log"; exit 1; }
cmake --build "$work/wasm" -j "$(nproc)" >"$work/wasm/build.log" 2>&1 || { cat "$work/wasm/build.log"; exit 1; }
if grep -q -i 'warning' "$work/wasm/build.log"; then
    cat "$work/wasm/build.log"
    exit 1
fi
NODE_PATH=/usr/share/nodejs esbuild web/zip-library.js --bundle --minify --platform=browser --log-level=warning \
    --alias:stream=./web/no-stream.js --outfile="$work/jszip.js"
# npm installs only into the scratch folder, and again only when the lock changed.
synth_work=$work/synth
mkdir -p "$synth_work"
if ! cmp -s web/package-lock.json "$synth_work/package-lock.json" || [ ! -d "$synth_work/node_modules/js-synthesizer" ]; then
    cp web/package.json web/package-lock.json "$synth_work/"
    npm ci --prefix "$synth_work" --no-audit --no-fund --loglevel=error >"$synth_work/npm.log" 2>&1 ||
        { cat "$synth_work/npm.log"; exit 1; }
fi
# libfluidsynth is a script that leaves its names global; as a module its
# Module and the three functions js-synthesizer asks for are handed over.
fluidsynth=$synth_work/node_modules/js-synthesizer/externals/libfluidsynth-2.4.6-with-libsndfile.js
{ cat "$fluidsynth"; printf '\nmodule.exports = Object.assign(Module, { addFunction, removeFunction, addOnPostRun });\n'; } \
    >"$synth_work/libfluidsynth.js"
# Its Node.js branch is never taken in a browser; its modules stay unbundled.
NODE_PATH=$synth_work/node_modules esbuild web/synth-library.js --bundle --minify --platform=browser --log-level=warning \
    --alias:kalven-libfluidsynth=./$synth_work/libfluidsynth.js \
    --external:fs --external:path --external:crypto --external:perf_hooks --outfile="$synth_work/synth.js"
# Made afresh, so that nothing an older build left is shipped with it.
rm -rf "$out"
node web/assemble.mjs "$work/wasm" "$work/jszip.js" "$out" "$synth_work" /usr/share/sounds/sf2/TimGM6mb.sf2
