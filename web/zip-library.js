// SPDX-License-Identifier: GPL-2.0-or-later
// What scripts/web.sh bundles of Debian's JSZip (node-jszip) for the page,
// with esbuild: the library as the global JSZip.
window.JSZip = require("jszip/lib/index.js");
