#include "platform/media/quiet_logging.h"

#include <glib.h>

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace media {
namespace {

void ignoreAvLog(void*, int, const char*, va_list) {}

void ignoreGLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void silenceLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(ignoreAvLog);
    // Unstructured g_log calls (what libvips, Pango and GLib use) end in the default handler.
    g_log_set_default_handler(ignoreGLog, nullptr);
    const GLogLevelFlags all =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO", "Pango", "Gdk",
                               "GdkPixbuf", "Fontconfig", "cairo"}) {
      g_log_set_handler(domain, all, ignoreGLog, nullptr);
    }
  });
}

}  // namespace media

#if defined(PHOTOTOOLS_SANITIZE)
// fontconfig keeps its caches behind offsets rather than pointers, so the leak checker
// reports them; x265 (behind libheif) keeps an encoder table until exit. Neither grows.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libx265.so\n";
}
// The programs' standard error is compared byte for byte: no list of what was suppressed.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
