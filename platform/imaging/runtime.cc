#include "platform/imaging/runtime.h"

#include <vips/vips.h>
// After vips.h, whose types it uses.
#include <vips/vector.h>

#include <mutex>

#include "platform/imaging/orc_guard.h"

namespace imaging {
namespace {

constexpr int kWorkers = 1;

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
void dropText(const gchar*) {}
GLogWriterOutput dropStructured(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void silenceLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GLib allows the writer function to be set only once per process.
    g_log_set_writer_func(dropStructured, nullptr, nullptr);
    g_log_set_default_handler(dropMessage, nullptr);
    const auto all =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GModule", "GLib-GIO"})
      g_log_set_handler(domain, all, dropMessage, nullptr);
    g_set_print_handler(dropText);
    g_set_printerr_handler(dropText);
  });
}

bool start() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    silenceLibraryLogging();
    if (vips_init("imaging") != 0) return;
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    vips_concurrency_set(kWorkers);
    // Run-time compiled (ORC) vector code only with liborc's compiles and frees one at a
    // time (orc_guard.h); libvips' plain C paths give the same pixels, slower.
    vips_vector_set_enabled(orcCallsGuarded() ? TRUE : FALSE);
    started = true;
  });
  return started;
}

}  // namespace imaging
