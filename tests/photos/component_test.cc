// The library component in process: what galleryscout relies on from photo_library.h,
// over libraries built with the editor that photolib uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "harness/temp_dir.h"
#include "photo_fixtures.h"
#include "photolib/library.h"
#include "platform/photos/catalog_library.h"

namespace {

using namespace photos;
using namespace std::chrono_literals;

// Builds the filter for fetchImages. The range is half open: with from 2000 and before 3000, an
// asset dated 2000 passes and one dated 3000 does not. An empty optional leaves its side open, but
// setting either one also shuts out undated assets.
FetchOptions fetchOptions(bool favoritesOnly, std::optional<Seconds> from = {},
                          std::optional<Seconds> before = {}) {
  FetchOptions options;
  options.favoritesOnly = favoritesOnly;
  options.createdFrom = from;
  options.createdBefore = before;
  return options;
}

// Collects what handlers deliver on the component's threads.
template <typename T>
class Mailbox {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    // Waiters sleep on ready_ with a count of their own, so each arrival wakes them and they check
    // values_ again.
    ready_.notify_all();
  }
  // Waits until count values arrived (or a generous limit passed).
  std::vector<T> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so values put before this call are not missed. When
    // the limit passes, the result holds fewer than count values, and callers have to check the
    // size before indexing.
    ready_.wait_for(lock, 20s, [&] { return values_.size() >= count; });
    // Returns a copy and leaves the values in place. A second wait with the same count therefore
    // returns at once, together with whatever arrived in between; tests use this to catch one
    // delivery too many.
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<T> values_;
};

class PhotolibComponent : public ::testing::Test {
 protected:
  // Without a status that grants access every fetch comes back empty, so tests start authorized
  // and change the status only where it is the subject.
  void SetUp() override { editor_.setAuthorizationStatus(AuthorizationStatus::authorized); }

  // The same path that editor_ is opened on, so a CatalogLibrary over folder() reads what editor_
  // writes.
  std::string folder() const { return dir_ / "photo-library"; }
  std::string file(const std::string& name) const { return dir_ / name; }

  // Writes a photo into the temporary folder, imports it through editor_ and returns its local
  // identifier. An empty created leaves the asset undated. The size recorded is the one in spec,
  // before any turn: an 800 by 400 photo with orientation 6 is recorded as 800 by 400.
  std::string addPhoto(const std::string& name, std::optional<Seconds> created,
                       bool favorite = false, fixtures::PhotoSpec spec = {}) {
    fixtures::writePhoto(file(name), spec);
    NewAsset asset;
    asset.pixelWidth = spec.width;
    asset.pixelHeight = spec.height;
    asset.favorite = favorite;
    asset.creationDate = created;
    asset.resources.push_back({ResourceType::photo, file(name), name});
    return editor_.addAsset(asset);
  }

  // Keeps the order of the assets, so comparing the result with a list checks the order as well as
  // the members.
  std::vector<std::string> identifiers(const std::vector<AssetRef>& assets) {
    std::vector<std::string> ids;
    for (const AssetRef& a : assets) ids.push_back(a->localIdentifier());
    return ids;
  }

  // Must stay declared before editor_, whose initializer reads dir_. Members are destroyed in
  // reverse, so the editor also goes before its folder does.
  harness::TempDir dir_;
  LibraryEditor editor_{dir_ / "photo-library"};
};

TEST_F(PhotolibComponent, MissingLibraryIsEmptyUndecidedAndNotCreatedByReading) {
  harness::TempDir empty;
  // Only the parent folder exists. The last check of the test relies on this: had opening or any
  // of the fetches made the library, the path would be there.
  std::string where = empty / "photo-library";
  CatalogLibrary library(where);
  EXPECT_EQ(library.authorizationStatus(), AuthorizationStatus::notDetermined);
  EXPECT_TRUE(library.fetchImages({}).empty());
  EXPECT_TRUE(library.fetchAllAssets().empty());
  EXPECT_TRUE(library.fetchAssets({"A/L0/001"}).empty());
  EXPECT_FALSE(harness::exists(where));
}

TEST_F(PhotolibComponent, LibraryMadeAfterOpeningIsSeenAndItsStatusDecidesWhatShows) {
  harness::TempDir later;
  std::string where = later / "photo-library";
  // Opened before there is a library at this path. The same object has to notice the one that the
  // editor makes below, without being opened again.
  CatalogLibrary library(where);
  EXPECT_TRUE(library.fetchAllAssets().empty());
  LibraryEditor editor(where);
  harness::write_file(later / "a.jpg", "a");
  NewAsset asset;
  asset.resources = {{ResourceType::photo, later / "a.jpg", "a.jpg"}};
  std::string id = editor.addAsset(asset);
  editor.setAuthorizationStatus(AuthorizationStatus::authorized);
  EXPECT_EQ(identifiers(library.fetchAllAssets()), std::vector<std::string>{id});
  // Fetched while access is still granted, so createAlbum gets a valid handle below and only the
  // status can be the reason for its refusal.
  AssetRef handle = library.fetchAllAssets().at(0);
  for (auto refused : {AuthorizationStatus::notDetermined, AuthorizationStatus::restricted,
                       AuthorizationStatus::denied}) {
    editor.setAuthorizationStatus(refused);
    EXPECT_EQ(library.authorizationStatus(), refused);
    EXPECT_TRUE(library.fetchImages({}).empty());
    EXPECT_TRUE(library.fetchAllAssets().empty());
    EXPECT_TRUE(library.fetchAssets({id}).empty());
    EXPECT_FALSE(library.createAlbum("No access", {handle}));
  }
  // Asked of the editor rather than the library, whose access is refused at this point: none of
  // the three attempts may have left an album behind.
  EXPECT_TRUE(editor.albums().empty());
}

TEST_F(PhotolibComponent, AuthorizationRequestRecordsThePromptAnswerOnlyWhileUndecided) {
  // An empty status leaves the library undecided, and an empty promptAnswer sets no answer, in
  // which case the request ends in authorized. Where a status is already set, the request must
  // report that one, even with a different prompt answer waiting.
  struct Case {
    std::optional<AuthorizationStatus> status;
    std::optional<AuthorizationStatus> promptAnswer;
    AuthorizationStatus expected;
  } cases[] = {
      {std::nullopt, std::nullopt, AuthorizationStatus::authorized},
      {std::nullopt, AuthorizationStatus::limited, AuthorizationStatus::limited},
      {std::nullopt, AuthorizationStatus::denied, AuthorizationStatus::denied},
      {AuthorizationStatus::restricted, AuthorizationStatus::authorized,
       AuthorizationStatus::restricted},
      {AuthorizationStatus::denied, std::nullopt, AuthorizationStatus::denied},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    std::string where = dir / "photo-library";
    LibraryEditor editor(where);
    if (c.status) editor.setAuthorizationStatus(*c.status);
    if (c.promptAnswer) editor.setPromptAnswer(*c.promptAnswer);
    CatalogLibrary library(where);
    Mailbox<std::pair<AuthorizationStatus, std::thread::id>> answers;
    library.requestAuthorization([&](AuthorizationStatus s) {
      // The thread is recorded along with the status to show that the handler runs on another
      // thread than the caller's, not inside requestAuthorization.
      answers.put({s, std::this_thread::get_id()});
    });
    auto got = answers.wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, c.expected);
    EXPECT_NE(got[0].second, std::this_thread::get_id());
    EXPECT_EQ(library.authorizationStatus(), c.expected);
    // The decision lasts: a second library over the same folder sees it.
    EXPECT_EQ(CatalogLibrary(where).authorizationStatus(), c.expected);
  }
}

TEST_F(PhotolibComponent, FetchImagesFiltersAndOrdersNewestFirst) {
  // The import order differs from the date order on purpose, and two photos share a date, so that
  // sorting by date, breaking ties and plain import order each give a different list.
  std::string old = addPhoto("old.jpg", 1000.0);
  std::string newest = addPhoto("newest.jpg", 3000.0, true);
  std::string undated = addPhoto("undated.jpg", std::nullopt, true);
  std::string tieA = addPhoto("tie-a.jpg", 2000.0);
  std::string tieB = addPhoto("tie-b.jpg", 2000.0, true);
  fixtures::writeMovie(file("clip.mov"));
  NewAsset movie;
  movie.mediaType = MediaType::video;
  // Lies inside the range 2000 to 3000 tested below, so only its media type keeps the video out of
  // that result.
  movie.creationDate = 2500.0;
  movie.resources.push_back({ResourceType::video, file("clip.mov"), "clip.mov"});
  std::string video = editor_.addAsset(movie);

  CatalogLibrary library(folder());
  using V = std::vector<std::string>;
  // Newest first, equal dates in import order, undated last. The favorites from 1000 up to 2000
  // are none: old is in the range but no favorite, while tieB is a favorite dated exactly 2000,
  // which the upper bound excludes.
  struct Case {
    FetchOptions options;
    V expected;
  } cases[] = {
      {fetchOptions(false), V{newest, tieA, tieB, old, undated}},
      {fetchOptions(true), V{newest, tieB, undated}},
      {fetchOptions(false, 2000.0, 3000.0), V{tieA, tieB}},
      {fetchOptions(true, 1000.0, 2000.0), V{}},
      {fetchOptions(false, 1000.0), V{newest, tieA, tieB, old}},
      {fetchOptions(false, std::nullopt, 1000.0), V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(identifiers(library.fetchImages(c.options)), c.expected);
  // This fetch ignores dates and media type: import order, with the video included.
  EXPECT_EQ(identifiers(library.fetchAllAssets()), (V{old, newest, undated, tieA, tieB, video}));
  // Results follow the order of the request. The unknown identifier is skipped and the repeated
  // one is given once, at its first place.
  EXPECT_EQ(identifiers(library.fetchAssets({video, "gone", old, video})), (V{video, old}));
}

TEST_F(PhotolibComponent, ResourcesOfALargeFetchBelongToTheirOwnAssets) {
  // More assets than are read at once, dates in the reverse of import order.
  harness::write_file(file("p.jpg"), "p");
  std::vector<NewAsset> assets(700);
  for (int i = 0; i < 700; ++i) {
    // Dates run from 700 down to 1 without a tie, so newest first is the same as import order and
    // fetched[i] must be ids[i].
    assets[i].creationDate = 700.0 - i;
    std::string n = std::to_string(i);
    // Both resources use the same bytes; only the number in the original filename tells whose
    // resource came back, so a mix-up between assets shows there.
    assets[i].resources = {{ResourceType::photo, file("p.jpg"), "photo-" + n},
                           {ResourceType::pairedVideo, file("p.jpg"), "video-" + n}};
  }
  std::vector<std::string> ids = editor_.addAssets(assets);
  CatalogLibrary library(folder());
  auto fetched = library.fetchImages({});
  ASSERT_EQ(fetched.size(), 700u);
  // Out of order first (a page in the middle), then the whole walk.
  std::vector<std::size_t> order = {650, 3, 299, 300, 0};
  for (std::size_t i = 0; i < fetched.size(); ++i) order.push_back(i);
  for (std::size_t i : order) {
    ASSERT_EQ(fetched[i]->localIdentifier(), ids[i]);
    auto resources = fetched[i]->resources();
    ASSERT_EQ(resources.size(), 2u) << i;
    EXPECT_EQ(resources[0]->originalFilename(), "photo-" + std::to_string(i));
    EXPECT_EQ(resources[1]->originalFilename(), "video-" + std::to_string(i));
  }
}

TEST_F(PhotolibComponent, LimitedAccessFiltersEveryFetchToPickedAssets) {
  std::string a = addPhoto("a.jpg", 1.0);
  std::string b = addPhoto("b.jpg", 2.0);
  std::string c = addPhoto("c.jpg", 3.0);
  // Picks are recorded before the status becomes limited. Under authorized they must have no
  // effect, as the first fetch below shows with all three photos.
  ASSERT_FALSE(editor_.pick({a, c}));
  CatalogLibrary library(folder());
  using V = std::vector<std::string>;
  editor_.setAuthorizationStatus(AuthorizationStatus::authorized);
  EXPECT_EQ(identifiers(library.fetchImages({})), (V{c, b, a}));
  editor_.setAuthorizationStatus(AuthorizationStatus::limited);
  EXPECT_EQ(identifiers(library.fetchImages({})), (V{c, a}));
  EXPECT_EQ(identifiers(library.fetchAllAssets()), (V{a, c}));
  // Asking for an asset by its identifier does not get round the limit: b exists but was not
  // picked, so it is left out.
  EXPECT_EQ(identifiers(library.fetchAssets({a, b})), (V{a}));
}

TEST_F(PhotolibComponent, HandlesReadFreshPropertiesAndKeepTheLastOnesAfterDeletion) {
  fixtures::writeMovie(file("live.mov"));
  fixtures::writePhoto(file("live.heic"));
  NewAsset live;
  live.mediaSubtypes = liveSubtypeBit;
  live.pixelWidth = 4032;
  live.pixelHeight = 3024;
  // The fraction is an eighth, which a binary floating-point number holds exactly, so the
  // comparison below can ask for equality and still notice a date cut to whole seconds.
  live.creationDate = 1700000000.125;
  live.resources = {{ResourceType::photo, file("live.heic"), "IMG_1.HEIC"},
                    {ResourceType::pairedVideo, file("live.mov"), "IMG_1.MOV"}};
  std::string id = editor_.addAsset(live);

  CatalogLibrary library(folder());
  AssetRef asset = library.fetchAssets({id}).at(0);
  AssetProperties p = asset->properties();
  EXPECT_EQ(p.mediaType, MediaType::image);
  EXPECT_EQ(p.mediaSubtypes, liveSubtypeBit);
  EXPECT_EQ(p.pixelWidth, 4032);
  EXPECT_EQ(p.pixelHeight, 3024);
  EXPECT_FALSE(p.favorite);
  EXPECT_EQ(p.creationDate, 1700000000.125);
  // Asserted rather than expected because the value is dereferenced further down.
  ASSERT_TRUE(p.modificationDate);
  auto resources = asset->resources();
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0]->type(), ResourceType::photo);
  EXPECT_EQ(resources[0]->originalFilename(), "IMG_1.HEIC");
  EXPECT_EQ(resources[1]->type(), ResourceType::pairedVideo);
  EXPECT_EQ(resources[1]->originalFilename(), "IMG_1.MOV");

  ASSERT_TRUE(editor_.setFavorite(id, true));
  // The handle was fetched before the change and is not fetched again, so its properties have to
  // come from the catalog anew at each call.
  AssetProperties changed = asset->properties();
  EXPECT_TRUE(changed.favorite);
  EXPECT_GT(*changed.modificationDate, *p.modificationDate);

  ASSERT_TRUE(editor_.remove(id));
  // With the asset gone there is nothing left to read, so the handle answers with what it last
  // had: favorite is still true and the modification date is that of the change above. A new fetch
  // no longer finds the asset.
  EXPECT_TRUE(asset->properties().favorite);
  EXPECT_EQ(asset->properties().modificationDate, changed.modificationDate);
  EXPECT_EQ(asset->resources().size(), 2u);
  EXPECT_TRUE(library.fetchAssets({id}).empty());
}

// What one data request delivered. An empty error means success, but it is also the starting
// value, so it says something only together with a completions of 1.
struct Stream {
  std::string bytes;
  std::vector<std::size_t> chunks;
  std::optional<std::string> error;
  int completions = 0;
};

// Runs one data request to its completion.
Stream readResource(PhotoLibrary& library, const ResourceRef& resource) {
  // Shared with the handlers, which keep it alive if the wait below gives up before the request
  // has ended.
  auto stream = std::make_shared<Stream>();
  auto done = std::make_shared<Mailbox<int>>();
  library.requestData(
      resource,
      [stream](const std::uint8_t* bytes, std::size_t size) {
        stream->bytes.append(reinterpret_cast<const char*>(bytes), size);
        stream->chunks.push_back(size);
      },
      [stream, done](std::optional<std::string> error) {
        stream->error = error;
        ++stream->completions;
        // Comes last, after the error and the count are stored: the mailbox's lock then makes both
        // visible to the thread that waits.
        done->put(1);
      });
  done->wait(1);
  std::this_thread::sleep_for(20ms);  // a second completion would show here
  return *stream;
}

TEST_F(PhotolibComponent, DataRequestsStreamLocalBytesInOrderAndFailOtherwise) {
  std::string big;
  // Running numbers instead of one repeated byte, so a chunk that is lost, doubled or out of order
  // changes the text. The loop ends at 786437 bytes or a little more.
  for (int i = 0; big.size() < 3 * 256 * 1024 + 5; ++i) big += std::to_string(i) + ",";
  harness::write_file(file("big.mov"), big);
  harness::write_file(file("empty.mov"), "");
  NewAsset asset;
  asset.mediaType = MediaType::video;
  asset.resources = {{ResourceType::video, file("big.mov"), "big.mov"},
                     {ResourceType::alternatePhoto, file("empty.mov"), "empty.mov"}};
  std::string id = editor_.addAsset(asset);
  CatalogLibrary library(folder());
  auto resources = library.fetchAssets({id}).at(0)->resources();

  Stream whole = readResource(library, resources[0]);
  EXPECT_EQ(whole.bytes, big);
  // The file is larger than three times 256 KiB, so pieces of at most that size need a fourth one.
  EXPECT_GT(whole.chunks.size(), 3u);
  EXPECT_EQ(whole.error, std::nullopt);
  EXPECT_EQ(whole.completions, 1);

  // An empty file is a success like any other: no bytes, no error, and still exactly one
  // completion.
  Stream empty = readResource(library, resources[1]);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_EQ(empty.error, std::nullopt);
  EXPECT_EQ(empty.completions, 1);

  ASSERT_TRUE(editor_.offload(id));
  // Uses the handle obtained before the offload. The asset is still in the catalog and only its
  // bytes are missing, which gives a different error from the removed asset below.
  Stream offloaded = readResource(library, resources[0]);
  EXPECT_EQ(offloaded.bytes, "");
  EXPECT_EQ(offloaded.error, "The resource is not stored on this computer.");
  EXPECT_EQ(offloaded.completions, 1);

  ASSERT_TRUE(editor_.remove(id));
  Stream gone = readResource(library, resources[1]);
  EXPECT_EQ(gone.error, "The resource is no longer in the photo library.");
  EXPECT_EQ(gone.completions, 1);
}

TEST_F(PhotolibComponent, UnreadableResourceFileCompletesWithAnError) {
  std::string id = addPhoto("a.jpg", 1.0);
  CatalogLibrary library(folder());
  auto resource = library.fetchAssets({id}).at(0)->resources().at(0);
  // Lose the file behind the catalog's back.
  std::string cmd = "rm -f '" + folder() + "/resources'/*";
  // The folder is in quotes but the star is outside them, so the shell expands it. Only the stored
  // files go; the catalog still lists the resource, and the read fails on opening it.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Stream s = readResource(library, resource);
  EXPECT_EQ(s.error, "The resource cannot be read: No such file or directory.");
  EXPECT_EQ(s.completions, 1);
}

TEST_F(PhotolibComponent, CancelledDataRequestStopsAndCompletesOnce) {
  // 16 MiB, enough that a stream which ignored the cancel would go well past the two chunks
  // allowed below.
  harness::write_file(file("big.mov"), std::string(64 * 256 * 1024, 'x'));
  NewAsset asset;
  asset.mediaType = MediaType::video;
  asset.resources = {{ResourceType::video, file("big.mov"), "big.mov"}};
  std::string id = editor_.addAsset(asset);
  CatalogLibrary library(folder());
  auto resource = library.fetchAssets({id}).at(0)->resources().at(0);

  auto chunks = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<Mailbox<std::optional<std::string>>>();
  auto gate = std::make_shared<Mailbox<int>>();
  RequestId id1 = 0;
  id1 = library.requestData(
      resource,
      [chunks, gate](const std::uint8_t*, std::size_t) {
        // Runs on the component's thread and holds the first chunk back until the test has
        // cancelled, so the stream cannot finish before the cancel arrives.
        if (chunks->fetch_add(1) == 0) gate->wait(1);  // hold the stream until cancelled
      },
      [done](std::optional<std::string> error) { done->put(error); });
  library.cancelDataRequest(id1);
  // Must follow the cancel. If no chunk has come yet, the mailbox keeps the value and a later wait
  // passes straight through.
  gate->put(1);
  auto completions = done->wait(1);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(done->wait(1).size(), 1u);
  EXPECT_EQ(completions[0], "The request was cancelled.");
  // The chunk held at the gate counts as one, and at most one more may slip through before the
  // stream notices the cancel.
  EXPECT_LE(chunks->load(), 2);
}

struct Delivery {
  std::shared_ptr<const Image> image;
  bool degraded;
};

std::vector<Delivery> requestImage(PhotoLibrary& library, const AssetRef& asset,
                                   ImageRequestOptions options = {}, std::size_t expected = 1) {
  auto box = std::make_shared<Mailbox<Delivery>>();
  library.requestImage(asset, options, [box](std::shared_ptr<const Image> image, bool degraded) {
    box->put({image, degraded});
  });
  auto got = box->wait(expected);
  std::this_thread::sleep_for(20ms);
  // Returns at once with everything delivered so far. A delivery beyond the expected number,
  // arriving during the pause, makes the result longer and fails the caller's size check.
  return box->wait(expected);
}

// The colour at (x, y) as "r" for red or "b" for blue.
char colourAt(const Image& image, int x, int y) {
  // Rows follow each other without padding, four bytes a pixel with red first and blue third. In
  // an image 320 wide, (80, 2) starts at byte (2 * 320 + 80) * 4 = 2880.
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return p[0] > p[2] ? 'r' : 'b';
}

TEST_F(PhotolibComponent, ImageRequestsDecodeUprightAndFitTheTarget) {
  // The results fit a box of 320 by 320 with their proportions kept: 1280 by 960 shrinks to a
  // quarter. The turned photo is 400 by 800 once upright, and its height sets the scale: 320 / 800
  // = 0.4, giving 160 by 320.
  struct Case {
    fixtures::PhotoSpec spec;
    std::string name;
    int width, height;
    char top, left;
  } cases[] = {
      {fixtures::sized(1280, 960), "big.jpg", 320, 240, 'r', 'r'},
      {fixtures::sized(960, 1280), "tall.png", 240, 320, 'r', 'r'},
      {fixtures::sized(800, 400, 6), "turned.jpg", 160, 320, 'r', 'b'},
      {fixtures::sized(640, 480), "photo.heic", 320, 240, 'r', 'r'},
      {fixtures::sized(100, 50), "small.jpg", 100, 50, 'r', 'r'},  // never enlarged
  };
  for (const Case& c : cases) {
    std::string id = addPhoto(c.name, 1.0, false, c.spec);
    CatalogLibrary library(folder());
    auto got = requestImage(library, library.fetchAssets({id}).at(0));
    ASSERT_EQ(got.size(), 1u) << c.name;
    ASSERT_TRUE(got[0].image) << c.name;
    EXPECT_FALSE(got[0].degraded);
    const Image& image = *got[0].image;
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    // Stops the test here if the buffer has the wrong size, because colourAt indexes it without a
    // check.
    ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width) * image.height * 4);
    EXPECT_EQ(image.rgba[3], 255);
    // Upright: for the turned photo the stored left half (red) is on top.
    EXPECT_EQ(colourAt(image, image.width / 4, 2), c.top) << c.name;
    // A point near the bottom left. In an unturned photo the whole left half is red; in the turned
    // one the blue half lies at the bottom, so (2, 317) is blue.
    EXPECT_EQ(colourAt(image, 2, image.height - 3), c.left) << c.name;
  }
}

TEST_F(PhotolibComponent, ImageRequestsGiveNoImageWhenNotLocalOrUndecodable) {
  std::string offloaded = addPhoto("a.jpg", 1.0);
  ASSERT_TRUE(editor_.offload(offloaded));
  harness::write_file(file("broken.jpg"), "\xff\xd8\xff\xe0 not really a jpeg");
  NewAsset broken;
  broken.resources = {{ResourceType::photo, file("broken.jpg"), "broken.jpg"}};
  std::string undecodable = editor_.addAsset(broken);
  fixtures::writeMovie(file("clip.mov"));
  NewAsset movie;
  movie.mediaType = MediaType::video;
  movie.resources = {{ResourceType::video, file("clip.mov"), "clip.mov"}};
  std::string noPhoto = editor_.addAsset(movie);

  CatalogLibrary library(folder());
  // Three different causes, one outcome: the bytes are not local, they do not decode, or the asset
  // has no photo resource. The handler is still called once, with a null image and degraded false,
  // so a caller is not left waiting.
  for (const std::string& id : {offloaded, undecodable, noPhoto}) {
    auto got = requestImage(library, library.fetchAssets({id}).at(0));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].image, nullptr);
    EXPECT_FALSE(got[0].degraded);
  }
  // With network access the cloud copy stands in for a download.
  ImageRequestOptions network;
  network.networkAccessAllowed = true;
  auto downloaded = requestImage(library, library.fetchAssets({offloaded}).at(0), network);
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_NE(downloaded[0].image, nullptr);
}

TEST_F(PhotolibComponent, OpportunisticDeliveryGivesDegradedThenFinal) {
  std::string id = addPhoto("a.jpg", 1.0, false, fixtures::sized(1280, 960));
  CatalogLibrary library(folder());
  ImageRequestOptions options;
  // With the default options the other tests get a single delivery; turning this off asks for a
  // quick preview first, hence the two deliveries expected below.
  options.highQualityDelivery = false;
  auto got = requestImage(library, library.fetchAssets({id}).at(0), options, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].degraded);
  EXPECT_FALSE(got[1].degraded);
  // Both images are checked before the widths are read through them.
  ASSERT_TRUE(got[0].image && got[1].image);
  EXPECT_LT(got[0].image->width, got[1].image->width);
}

TEST_F(PhotolibComponent, AlbumsAreCreatedWholeOrNotAtAll) {
  std::string a = addPhoto("a.jpg", 1.0);
  std::string b = addPhoto("b.jpg", 2.0);
  CatalogLibrary library(folder());
  auto assets = library.fetchAssets({b, a});
  // The quote and the statement after it would end or alter a query that the title was pasted
  // into. It has to come back unchanged from the album listing below.
  std::string title = "Trip'); DELETE FROM albums; --";
  EXPECT_TRUE(library.createAlbum(title, assets));
  EXPECT_TRUE(library.createAlbum(title, assets));  // the same title makes a second album
  ASSERT_TRUE(editor_.remove(a));
  // assets still holds the handle of the removed photo. One missing asset refuses the whole album,
  // although b is still there.
  EXPECT_FALSE(library.createAlbum("Later", assets));

  harness::TempDir other;
  // The other library is authorized as well, so its refusal below comes from the foreign handles
  // and not from its access status.
  LibraryEditor(other / "photo-library").setAuthorizationStatus(AuthorizationStatus::authorized);
  CatalogLibrary stranger(other / "photo-library");  // handles of another library are refused
  EXPECT_FALSE(stranger.createAlbum("Foreign", assets));

  auto albums = editor_.albums();
  // Just the two made with the same title: neither refused call left an empty or partial album.
  ASSERT_EQ(albums.size(), 2u);
  for (const AlbumListing& album : albums) {
    EXPECT_EQ(album.title, title);
    // The deleted asset left the albums; the order of the rest is kept.
    EXPECT_EQ(album.assetIdentifiers, std::vector<std::string>{b});
  }
}

TEST_F(PhotolibComponent, DestroyingTheLibraryWithRequestsInFlightIsSafe) {
  std::string id = addPhoto("a.jpg", 1.0, false, fixtures::sized(1280, 960));
  // Held by shared pointer and captured by value, because the handlers run on the library's
  // threads and the count is read after the library is gone.
  auto deliveries = std::make_shared<std::atomic<int>>(0);
  {
    // The inner scope makes the destructor run at its closing brace, right after 16 requests were
    // queued, when some may not have started and others may be running.
    CatalogLibrary library(folder());
    AssetRef asset = library.fetchAssets({id}).at(0);
    for (int i = 0; i < 8; ++i) {
      library.requestImage(asset, {}, [deliveries](std::shared_ptr<const Image>, bool) {
        deliveries->fetch_add(1);
      });
      library.requestData(
          asset->resources().at(0), [](const std::uint8_t*, std::size_t) {},
          [deliveries](std::optional<std::string>) { deliveries->fetch_add(1); });
    }
  }
  // Read only after the destructor has returned. How many handlers ran by then depends on timing,
  // so the test does not ask for a number, only that it stays the same.
  int seen = deliveries->load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(deliveries->load(), seen);  // nothing runs once the library is gone
}

}  // namespace
