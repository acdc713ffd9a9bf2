#include "platform/imaging/runtime.h"

#include <vips/vips.h>
// After vips.h, whose types it uses.
#include <vips/vector.h>

#include <mutex>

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
    // No run-time compiled (ORC) vector code: liborc 0.4.33 frees compiled code without the
    // lock it allocates under, so decodes on several threads corrupt its code lists and the
    // heap with them. libvips' plain C paths give the same pixels.
    vips_vector_set_enabled(FALSE);
    started = true;
  });
  return started;
}

}  // namespace imaging
