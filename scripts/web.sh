#!/usr/bin/env bash
# Builds the page into build-web/: the pure libraries and the page's binding
# compiled with emscripten, Debian's JSZip bundled for the browser by
# Debian's esbuild, and the static files of web/. Nothing is fetched but
# Debian's packages. build-web/ holds the page alone, what is shipped and
# uploaded; what the build leaves (the emscripten build, bundles before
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
# Made afresh, so that nothing an older build left is shipped with it.
rm -rf "$out"
node web/assemble.mjs "$work/wasm" "$work/jszip.js" "$out"
