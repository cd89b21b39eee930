// SPDX-License-Identifier: GPL-2.0-or-later
// JSZip reaches for Node's streams only to hand a zip out as one; the page
// takes it as bytes, so the bundle gets nothing in their place.
module.exports = {};
