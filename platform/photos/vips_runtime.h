// libvips, started once per process: untrusted loaders blocked, no operation cache (files
// change under us), and GLib's and libvips' own logging silenced, because the programs'
// standard streams carry only what the programs write.
#pragma once

namespace photos {

// Safe to call from any thread, any number of times. Returns false when libvips cannot start.
bool startVips();

// Drops every GLib log message (libvips warnings included).
void silenceLibraryLogging();

}  // namespace photos
