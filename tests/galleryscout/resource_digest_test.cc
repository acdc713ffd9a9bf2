/*
 * Checks resourceDigest, which reads a resource through the library and returns the SHA-256 of its
 * bytes, or nothing if the read fails or exceeds its time limit. ResourceHash, the piece that
 * takes chunks and a final outcome, is also tested alone. The fake resources vary chunk size,
 * delay and failure.
 */
#include <gtest/gtest.h>

#include "fake_library.h"
#include "galleryscout/resource_digest.h"

namespace {

using namespace std::chrono_literals;
using fake::FakeResource;

// SHA-256 of no bytes at all. A resource without content still has a digest, which keeps it
// distinct from a failed read.
const char* const emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::shared_ptr<FakeResource> resourceWith(std::string bytes, std::size_t chunkSize = 4096) {
  auto resource =
      std::make_shared<FakeResource>(photos::ResourceType::photo, "r.jpg", std::move(bytes));
  resource->chunkSize = chunkSize;
  return resource;
}

TEST(GalleryscoutResourceDigest, DigestsStreamedBytesInOrder) {
  fake::FakeLibrary library;
  std::string bytes;
  // The pattern repeats after 251 bytes, which does not line up with chunks of 4096, so a lost or
  // swapped chunk changes the digest. The largest chunk size exceeds the 100000 bytes and delivers
  // them in one piece.
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
  for (std::size_t chunk : {1u, 7u, 4096u, 1u << 20}) {
    EXPECT_EQ(galleryscout::resourceDigest(library, resourceWith(bytes, chunk), 5s),
              fake::sha256Hex(bytes))
        << chunk;
  }
  EXPECT_EQ(galleryscout::resourceDigest(library, resourceWith("abc"), 5s),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(galleryscout::resourceDigest(library, resourceWith(""), 5s), emptyDigest);
}

TEST(GalleryscoutResourceDigest, ChunkOrderMatters) {
  galleryscout::ResourceHash forward;
  galleryscout::ResourceHash backward;
  const std::uint8_t first[] = {'a', 'b'};
  const std::uint8_t second[] = {'c'};
  forward.append(first, 2);
  forward.append(second, 1);
  backward.append(second, 1);
  backward.append(first, 2);
  // An empty argument to finish means success. Forward has then seen abc, and backward cab.
  forward.finish(std::nullopt);
  backward.finish(std::nullopt);
  EXPECT_EQ(forward.digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(forward.digest(), backward.digest());
}

TEST(GalleryscoutResourceDigest, ResultIsAbsentUntilASuccessfulFinish) {
  galleryscout::ResourceHash hash;
  EXPECT_EQ(hash.digest(), std::nullopt);
  const std::uint8_t byte = 'x';
  hash.append(&byte, 1);
  // A finish with an error leaves no digest, although a byte was already appended.
  hash.finish(std::string("not local"));
  EXPECT_EQ(hash.digest(), std::nullopt);
}

TEST(GalleryscoutResourceDigest, FailedReadsHaveNoDigest) {
  fake::FakeLibrary library;
  auto failing = resourceWith("partial bytes");
  failing->read = FakeResource::Read::fail;
  EXPECT_EQ(galleryscout::resourceDigest(library, failing, 5s), std::nullopt);
  // A read that ended by itself with an error leaves nothing to cancel.
  EXPECT_TRUE(library.cancelledData.empty());
}

TEST(GalleryscoutResourceDigest, ReadsThatMissTheCapAreCancelledAndLateCompletionsHarmless) {
  fake::FakeLibrary library;
  auto late = resourceWith("late bytes");
  // The completion comes at 300 ms against a limit of 50 ms, so the caller has long given up when
  // it arrives.
  late->completionDelay = 300ms;
  auto never = resourceWith("never");
  never->read = FakeResource::Read::neverComplete;
  EXPECT_EQ(galleryscout::resourceDigest(library, late, 50ms), std::nullopt);
  EXPECT_EQ(galleryscout::resourceDigest(library, never, 50ms), std::nullopt);
  EXPECT_EQ(library.cancelledData.size(), 2u);
  // Waiting here makes the late callbacks run inside the test. The hash they write to must
  // therefore outlive the call that started the read.
  library.joinCallbacks();  // the late chunks and completion land in the abandoned hash
  EXPECT_EQ(galleryscout::resourceDigest(library, resourceWith(""), 5s), emptyDigest);
}

}  // namespace
