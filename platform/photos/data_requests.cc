/*
 * Registers a data request, looks the resource up in the catalog on the caller's thread, and
 * leaves the reading to a job on the work queue. A failed lookup is not reported at once: its
 * message travels in the Source to the job, which then skips the reading and hands it to
 * onComplete. A cancel reaches the reading loop through the flag that the registry gave out.
 */
#include "platform/photos/data_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/asset_handles.h"
#include "platform/photos/library_folder.h"

namespace photos {
namespace {

// Where the bytes of a resource are, or why they cannot be read.
struct Source {
  std::string folder;
  std::string storedName;
  std::optional<std::string> error;
};

Source locateResource(Catalog& catalog, const ResourceRef& resource) {
  const CatalogResource* own = catalogResource(resource);
  if (!own) return {{}, {}, "The resource does not belong to this photo library."};
  try {
    Session session = catalog.read();
    if (!session.present()) return {{}, {}, "The resource is no longer in the photo library."};
    // Declared after the session, so it is reset before the session releases the catalog's lock.
    Statement q = session.prepare("SELECT stored_name, local FROM resources WHERE id = ?");
    q.bind(1, own->row());
    if (!q.step()) return {{}, {}, "The resource is no longer in the photo library."};
    if (q.integer(1) == 0) return {{}, {}, "The resource is not stored on this computer."};
    return {catalog.folder(), q.text(0), std::nullopt};
  } catch (const CatalogError& e) {
    return {{}, {}, e.what()};
  }
}

std::optional<std::string> streamFile(const Source& source, const DataHandler& onData,
                                      const CancelFlag& cancelled) {
  OpenedResource file = openResourceFile(source.folder, source.storedName);
  if (!file.fd) return file.error;
  const int fd = file.fd.get();
  std::vector<std::uint8_t> buffer(dataChunkSize);
  std::optional<std::string> error;
  for (;;) {
    // Checked before each read, so a cancel takes effect between chunks.
    if (cancelled->load()) {
      error = "The request was cancelled.";
      break;
    }
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("The resource cannot be read: ") + std::strerror(errno) + ".";
      break;
    }
    if (n == 0) break;
    // The buffer is reused, so the pointer holds these bytes only during the call. With full
    // reads, 600000 bytes arrive as 262144, 262144 and 75712.
    onData(buffer.data(), static_cast<std::size_t>(n));
  }
  return error;
}

}  // namespace

RequestId startDataRequest(Catalog& catalog, WorkQueue& queue,
                           const std::shared_ptr<RequestRegistry>& registry,
                           const ResourceRef& resource, DataHandler onData,
                           DataCompletion onComplete) {
  // Named copies, not a structured binding: a lambda captures these.
  const auto added = registry->add();
  const RequestId id = added.first;
  const CancelFlag cancelled = added.second;
  // Done before posting, so the job needs no reference to the catalog.
  Source source = locateResource(catalog, resource);
  queue.post([id, cancelled, registry, source = std::move(source), onData = std::move(onData),
              onComplete = std::move(onComplete)] {
    std::optional<std::string> error = source.error;
    try {
      if (!error) error = streamFile(source, onData, cancelled);
      // Comes before onComplete, so the handler runs with its request already finished in the
      // registry.
      registry->finish(id);
      onComplete(error);
    } catch (...) {
      // A throwing handler must not end the component's thread.
      registry->finish(id);
    }
  });
  return id;
}

}  // namespace photos
