// SPDX-License-Identifier: GPL-2.0-or-later
// What scripts/web.sh bundles of js-synthesizer for the page, with esbuild:
// the library as the global JSSynth, over the FluidSynth it runs
// (libfluidsynth with libsndfile, which reads .sf3 too). The build hands
// libfluidsynth over as a module of its own, so that its many names stay
// out of the page's globals.
const JSSynth = require("js-synthesizer");
JSSynth.Synthesizer.initializeWithFluidSynthModule(require("kalven-libfluidsynth"));
window.JSSynth = JSSynth;
