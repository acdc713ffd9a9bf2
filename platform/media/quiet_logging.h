// Nothing of the component may reach standard error: the movie maker owns that stream.
#pragma once

namespace media {

// Silences FFmpeg, GLib, libvips and Pango logging; safe to call from every entry point.
void silenceLibraryLogging();

}  // namespace media
