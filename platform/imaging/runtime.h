// libvips, started once per process for both platform components: untrusted loaders
// blocked (they are not hardened against hostile files), one worker (with several, libvips
// 8.14 can lose a decoding error raised on another worker and hand back a black picture),
// no operation cache (every photo is decoded once, and files change under us), and GLib's
// and libvips' own logging silenced, because the programs' standard streams carry only what
// the programs write.
#pragma once

namespace imaging {

// Safe to call from any thread, any number of times. False when libvips cannot start.
bool start();

// Drops every GLib log message (libvips' warnings included).
void silenceLibraryLogging();

}  // namespace imaging
