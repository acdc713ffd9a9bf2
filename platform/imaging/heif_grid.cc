/*
 * Parses a HEIF file's meta box by hand to find coded HEVC data that a decoder can be given
 * directly. readHeifGrid loads that box into one string, and readMeta turns it into items,
 * references and properties, the last held as offsets into the string, which must stay unchanged
 * beside them. The primary item becomes a grid of tiles or of one picture, and then its rotation,
 * colours and NAL length size are added. Fields are read through Span, whose failure sticks, so
 * one check can follow a run of reads.
 */
#include "platform/imaging/heif_grid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/imaging/read_at.h"

namespace imaging {
namespace {

// NOLINTBEGIN(readability-magic-numbers): box layouts of the HEIF format

// A meta box larger than this is not a photo's.
constexpr std::uint64_t kMaxMetaBytes = 4 << 20;
// Holds for a single picture too, as that is its own tile: one 9000 pixels wide passes
// kMaxGridSide but is turned down in readHeifGrid.
constexpr int kMaxTileSide = 8192;
constexpr int kMaxGridSide = 65535;
// Where the decoder configuration says how many bytes give each NAL unit's length.
constexpr std::size_t kHevcLengthSize = 21;

// Gives the value that Span::read(4) gives for the same four characters, so types compare as
// integers: "irot" is 0x69726F74.
std::uint32_t fourcc(const char* text) {
  return (std::uint32_t{static_cast<unsigned char>(text[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(text[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(text[2])} << 8) |
         static_cast<unsigned char>(text[3]);
}

// Reads big-endian fields from a span; any read past its end makes it fail for good.
class Span {
 public:
  // Offsets count from the start of the string, not of the span, so a Box found in one span can
  // open another over the same string. The string is held by reference and must outlive the span.
  Span(const std::string& bytes, std::size_t begin, std::size_t end)
      : bytes_(bytes), at_(begin), end_(std::min(end, bytes.size())) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  // Zero after a failure, so that loops over the remaining boxes end; the ok() after them tells
  // damage from a finished list.
  std::size_t left() const { return ok_ ? end_ - at_ : 0; }
  // A size of 0 gives 0 without failing, which readIloc needs for fields that a file leaves out.
  // Up to 8 bytes fit the result.
  std::uint64_t read(int size) {
    if (!ok_ || size < 0 || static_cast<std::size_t>(size) > end_ - at_) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at_++]);
    return value;
  }
  std::string take(std::size_t size) {
    if (!ok_ || size > end_ - at_) {
      ok_ = false;
      return {};
    }
    std::string out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  void skip(std::size_t size) {
    if (!ok_ || size > end_ - at_)
      ok_ = false;
    else
      at_ += size;
  }

 private:
  const std::string& bytes_;
  std::size_t at_, end_;
  bool ok_ = true;
};

struct Box {
  std::uint32_t type = 0;
  std::size_t bodyBegin = 0, end = 0;
};

// The next box in span, which moves past it.
std::optional<Box> nextBox(Span& span) {
  std::size_t start = span.at();
  std::uint64_t size = span.read(4);
  Box box;
  box.type = static_cast<std::uint32_t>(span.read(4));
  if (size == 1) size = span.read(8);
  // The size counts the header too. A box of 24 bytes at offset 100 has its body from 108 up to
  // 124; a size of 0 is refused, being less than the 8 bytes read. Subtracting rather than adding
  // keeps a huge 64-bit size from wrapping.
  if (!span.ok() || size < span.at() - start || size - (span.at() - start) > span.left())
    return std::nullopt;
  box.bodyBegin = span.at();
  box.end = start + size;
  span.skip(box.end - span.at());
  return box;
}

bool readAt(int fd, std::string& out, std::uint64_t offset, std::size_t size) {
  out.resize(size);
  return readExactlyAt(fd, out.data(), size, static_cast<off_t>(offset));
}

// The top-level meta box, read whole.
std::optional<std::string> metaBox(int fd, std::uint64_t fileSize) {
  std::uint64_t at = 0;
  std::string head;
  // At most 16 top-level boxes are stepped over by their headers alone, so the photo's data is not
  // read on the way to meta.
  for (int i = 0; i < 16 && at + 8 <= fileSize; ++i) {
    // Sixteen bytes cover a header with a 64-bit size. Near the end of the file 8 do for a plain
    // one, and the span fails if a 64-bit size was announced.
    if (!readAt(fd, head, at, 16 <= fileSize - at ? 16 : 8)) return std::nullopt;
    Span span(head, 0, head.size());
    std::uint64_t size = span.read(4);
    std::uint32_t type = static_cast<std::uint32_t>(span.read(4));
    std::uint64_t header = 8;
    if (size == 1) {
      size = span.read(8);
      header = 16;
    }
    if (!span.ok() || size < header || size > fileSize - at) return std::nullopt;
    if (type == fourcc("meta")) {
      if (size > kMaxMetaBytes) return std::nullopt;
      std::string meta;
      if (!readAt(fd, meta, at + header, size - header)) return std::nullopt;
      return meta;
    }
    at += size;
  }
  return std::nullopt;
}

// Gathered from three boxes in whatever order they come: the type from iinf, extents from iloc,
// properties from iprp. What no box gives keeps its default, and a needed item with type 0 or no
// extents is turned down later.
struct Item {
  std::uint32_t type = 0;
  std::vector<FileExtent> extents;
  std::vector<unsigned> properties;  // indexes into ipco, from 1
  std::vector<unsigned> essential;
};

struct Meta {
  std::uint32_t primary = 0;
  std::map<std::uint32_t, Item> items;
  std::vector<std::uint32_t> tiles;  // the primary's dimg references, in order
  std::vector<Box> properties;
};

bool readIinf(const std::string& bytes, const Box& box, Meta& meta) {
  Span span(bytes, box.bodyBegin, box.end);
  int version = static_cast<int>(span.read(1));
  span.skip(3);
  std::uint64_t count = span.read(version == 0 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && span.ok(); ++i) {
    std::optional<Box> infe = nextBox(span);
    if (!infe || infe->type != fourcc("infe")) return false;
    Span entry(bytes, infe->bodyBegin, infe->end);
    int entryVersion = static_cast<int>(entry.read(1));
    entry.skip(3);
    // Entries before version 2 carry no four-character type, so nothing is taken from them.
    if (entryVersion < 2) continue;
    auto id = static_cast<std::uint32_t>(entry.read(entryVersion == 2 ? 2 : 4));
    entry.skip(2);
    meta.items[id].type = static_cast<std::uint32_t>(entry.read(4));
    if (!entry.ok()) return false;
  }
  return span.ok();
}

bool readIloc(const std::string& bytes, const Box& box, Meta& meta) {
  Span span(bytes, box.bodyBegin, box.end);
  int version = static_cast<int>(span.read(1));
  span.skip(3);
  if (version > 2) return false;
  std::uint64_t sizes = span.read(1), more = span.read(1);
  // Each byte packs two field widths: 0x44 means offsets and lengths of 4 bytes each. A width of 0
  // means the field is absent and reads as 0.
  int offsetSize = static_cast<int>(sizes >> 4), lengthSize = static_cast<int>(sizes & 15);
  int baseSize = static_cast<int>(more >> 4),
      indexSize = version > 0 ? static_cast<int>(more & 15) : 0;
  for (int size : {offsetSize, lengthSize, baseSize, indexSize})
    if (size != 0 && size != 4 && size != 8) return false;
  std::uint64_t count = span.read(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && span.ok(); ++i) {
    auto id = static_cast<std::uint32_t>(span.read(version < 2 ? 2 : 4));
    std::uint64_t method = version > 0 ? span.read(2) & 15 : 0;
    std::uint64_t reference = span.read(2);
    std::uint64_t base = span.read(baseSize);
    std::uint64_t extents = span.read(2);
    std::vector<FileExtent> found;
    for (std::uint64_t e = 0; e < extents && span.ok(); ++e) {
      span.read(indexSize);
      std::uint64_t offset = span.read(offsetSize), length = span.read(lengthSize);
      // A sum that wrapped round could land on a wrong place that still lies within the file.
      if (offset > UINT64_MAX - base) return false;
      found.push_back({base + offset, length});
    }
    // Data elsewhere than in this file's byte ranges is left to libheif.
    if (method != 0 || reference != 0) continue;
    meta.items[id].extents = std::move(found);
  }
  return span.ok();
}

bool readIref(const std::string& bytes, const Box& box, Meta& meta) {
  Span span(bytes, box.bodyBegin, box.end);
  int version = static_cast<int>(span.read(1));
  span.skip(3);
  int idSize = version == 0 ? 2 : 4;
  while (span.ok() && span.left() > 0) {
    std::optional<Box> reference = nextBox(span);
    if (!reference) return false;
    Span refs(bytes, reference->bodyBegin, reference->end);
    auto from = static_cast<std::uint32_t>(refs.read(idSize));
    std::uint64_t count = refs.read(2);
    std::vector<std::uint32_t> to;
    for (std::uint64_t i = 0; i < count && refs.ok(); ++i)
      to.push_back(static_cast<std::uint32_t>(refs.read(idSize)));
    if (!refs.ok()) return false;
    // Only the primary's list is kept, and in its order, since an id's position is the tile's
    // place in the grid, row by row.
    if (reference->type == fourcc("dimg") && from == meta.primary) meta.tiles = to;
  }
  return span.ok();
}

bool readIprp(const std::string& bytes, const Box& box, Meta& meta) {
  Span span(bytes, box.bodyBegin, box.end);
  while (span.ok() && span.left() > 0) {
    std::optional<Box> child = nextBox(span);
    if (!child) return false;
    if (child->type == fourcc("ipco")) {
      Span properties(bytes, child->bodyBegin, child->end);
      while (properties.ok() && properties.left() > 0) {
        std::optional<Box> property = nextBox(properties);
        if (!property) return false;
        // Every box is kept, whatever its type, since leaving one out would shift the indexes that
        // ipma gives.
        meta.properties.push_back(*property);
      }
    } else if (child->type == fourcc("ipma")) {
      Span ipma(bytes, child->bodyBegin, child->end);
      int version = static_cast<int>(ipma.read(1));
      std::uint64_t flags = ipma.read(3);
      std::uint64_t count = ipma.read(4);
      for (std::uint64_t i = 0; i < count && ipma.ok(); ++i) {
        auto id = static_cast<std::uint32_t>(ipma.read(version < 1 ? 2 : 4));
        std::uint64_t associations = ipma.read(1);
        Item& item = meta.items[id];
        for (std::uint64_t a = 0; a < associations && ipma.ok(); ++a) {
          bool wide = (flags & 1) != 0;
          std::uint64_t value = ipma.read(wide ? 2 : 1);
          // The top bit marks the property as essential and the rest is its index: 0x83 in one
          // byte, or 0x8003 in two, is essential property 3.
          std::uint64_t essentialBit = wide ? 0x8000 : 0x80;
          auto index = static_cast<unsigned>(value & (essentialBit - 1));
          item.properties.push_back(index);
          if (value & essentialBit) item.essential.push_back(index);
        }
      }
      if (!ipma.ok()) return false;
    }
  }
  return span.ok();
}

std::optional<Meta> readMeta(const std::string& bytes) {
  Span span(bytes, 4, bytes.size());  // after the meta box's version and flags
  Meta meta;
  std::vector<Box> boxes;
  while (span.ok() && span.left() > 0) {
    std::optional<Box> box = nextBox(span);
    if (!box) return std::nullopt;
    boxes.push_back(*box);
  }
  // The primary's id is read in a pass of its own, wherever its box lies, because readIref
  // compares references with it.
  for (const Box& box : boxes) {
    if (box.type != fourcc("pitm")) continue;
    Span pitm(bytes, box.bodyBegin, box.end);
    int version = static_cast<int>(pitm.read(1));
    pitm.skip(3);
    meta.primary = static_cast<std::uint32_t>(pitm.read(version == 0 ? 2 : 4));
    if (!pitm.ok()) return std::nullopt;
  }
  for (const Box& box : boxes) {
    bool ok = true;
    if (box.type == fourcc("iinf")) ok = readIinf(bytes, box, meta);
    if (box.type == fourcc("iloc")) ok = readIloc(bytes, box, meta);
    if (box.type == fourcc("iref")) ok = readIref(bytes, box, meta);
    if (box.type == fourcc("iprp")) ok = readIprp(bytes, box, meta);
    if (!ok) return std::nullopt;
  }
  return meta;
}

// Returns the first property of the type, passing over index 0 and those beyond the list. The
// pointer leads into meta.properties, so it holds only as long as meta does.
const Box* propertyOf(const Meta& meta, const Item& item, const char* type) {
  for (unsigned index : item.properties)
    if (index >= 1 && index <= meta.properties.size() &&
        meta.properties[index - 1].type == fourcc(type))
      return &meta.properties[index - 1];
  return nullptr;
}

// Only properties whose meaning is taken into account here may be essential.
bool onlyKnownEssentials(const Meta& meta, const Item& item, const std::set<std::uint32_t>& known) {
  for (unsigned index : item.essential) {
    // Index 0 stands for no property; one beyond the list cannot be judged and counts as unknown.
    if (index == 0) continue;
    if (index > meta.properties.size() || !known.count(meta.properties[index - 1].type))
      return false;
  }
  // A crop or a mirror changes the picture even when not marked essential.
  return !propertyOf(meta, item, "clap") && !propertyOf(meta, item, "imir");
}

// Starts after the box's version and flags. The sides are written only on success, each from 1 to
// 65535, so the casts to int lose nothing.
bool readSize(const std::string& bytes, const Box* ispe, int& width, int& height) {
  if (!ispe) return false;
  Span span(bytes, ispe->bodyBegin + 4, ispe->end);
  std::uint64_t w = span.read(4), h = span.read(4);
  if (!span.ok() || w == 0 || h == 0 || w > kMaxGridSide || h > kMaxGridSide) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// An absent or cut-off box, or one of another kind, leaves both fields unset, and the matrix and
// range are then taken from the decoded frame.
void readColour(const std::string& bytes, const Box* colr, HeifGrid& grid) {
  if (!colr) return;
  Span span(bytes, colr->bodyBegin, colr->end);
  if (span.read(4) != fourcc("nclx")) return;
  span.read(2);
  span.read(2);
  std::uint64_t matrix = span.read(2), range = span.read(1);
  if (!span.ok()) return;
  grid.matrixCoefficients = static_cast<int>(matrix);
  grid.fullRange = (range & 0x80) != 0;
}

bool readGridLayout(const std::string& data, HeifGrid& grid) {
  Span span(data, 0, data.size());
  std::uint64_t version = span.read(1), flags = span.read(1);
  // Both counts are stored less one: a byte of 7 means 8, so neither can be 0.
  grid.rows = static_cast<int>(span.read(1)) + 1;
  grid.columns = static_cast<int>(span.read(1)) + 1;
  // Bit 0 of the flags widens the sides from 16 to 32 bits, making the layout 12 bytes long
  // instead of 8.
  int size = (flags & 1) ? 4 : 2;
  std::uint64_t width = span.read(size), height = span.read(size);
  if (!span.ok() || version != 0 || width == 0 || height == 0 || width > kMaxGridSide ||
      height > kMaxGridSide)
    return false;
  grid.width = static_cast<int>(width);
  grid.height = static_cast<int>(height);
  return true;
}

std::uint64_t totalLength(const std::vector<FileExtent>& extents) {
  std::uint64_t total = 0;
  for (const FileExtent& e : extents) total += e.length;
  return total;
}

// True for an empty list, so callers test for that themselves. Comparing the length with what is
// left after the offset avoids a sum that could wrap.
bool withinFile(const std::vector<FileExtent>& extents, std::uint64_t fileSize) {
  return std::all_of(extents.begin(), extents.end(), [&](const FileExtent& e) {
    return e.offset <= fileSize && e.length <= fileSize - e.offset;
  });
}

// NOLINTEND(readability-magic-numbers)

}  // namespace

namespace {

// What the rows are made from: 4:2:0 of 8 bits, as the decoder configuration says (its
// chroma format and bit depths). Anything else is left to libheif.
bool isEightBit420(const std::string& hvcC) {
  constexpr std::size_t kChromaFormat = 16, kLumaDepth = 17, kChromaDepth = 18;
  constexpr int k420 = 1, kChromaFormatBits = 3, kDepthAbove8Bits = 7;
  // Also guarantees the byte at kHevcLengthSize, which readHeifGrid reads without a check of its
  // own.
  if (hvcC.size() <= kHevcLengthSize) return false;
  auto byte = [&hvcC](std::size_t at) { return static_cast<unsigned char>(hvcC[at]); };
  // Depths are stored as the bits above 8, so a 10-bit picture has 2 here and is refused.
  return (byte(kChromaFormat) & kChromaFormatBits) == k420 &&
         (byte(kLumaDepth) & kDepthAbove8Bits) == 0 && (byte(kChromaDepth) & kDepthAbove8Bits) == 0;
}

// An HEVC picture as a tile: its coded data within the file, its decoder configuration and
// its size; false when it is anything else or names a property not taken into account.
bool readHevcPicture(const std::string& bytes, const Meta& meta, const Item& item,
                     std::uint64_t fileSize, const std::set<std::uint32_t>& known,
                     std::string& configuration, int& width, int& height) {
  const Box* hvcC = propertyOf(meta, item, "hvcC");
  if (item.type != fourcc("hvc1") || !hvcC || item.extents.empty() ||
      !withinFile(item.extents, fileSize) || !onlyKnownEssentials(meta, item, known) ||
      !readSize(bytes, propertyOf(meta, item, "ispe"), width, height))
    return false;
  // A copy of the box's body without its header, since the grid outlives the meta string.
  configuration = bytes.substr(hvcC->bodyBegin, hvcC->end - hvcC->bodyBegin);
  return isEightBit420(configuration);
}

std::optional<HeifGrid> gridOfTiles(int fd, const std::string& bytes, const Meta& meta,
                                    const Item& primary, std::uint64_t fileSize) {
  // Rotation and colours may be essential here because readHeifGrid takes them up for the primary.
  // The tiles below get a narrower set, as a tile's own are not read.
  if (!onlyKnownEssentials(meta, primary,
                           {fourcc("ispe"), fourcc("irot"), fourcc("colr"), fourcc("pixi")}))
    return std::nullopt;
  const auto gridBytes = totalLength(primary.extents);
  if (primary.extents.size() != 1 || gridBytes > 16 || !withinFile(primary.extents, fileSize))
    return std::nullopt;
  std::string layout;
  HeifGrid grid;
  if (!readAt(fd, layout, primary.extents[0].offset, gridBytes) || !readGridLayout(layout, grid))
    return std::nullopt;
  // Every cell needs its reference: 6 rows of 8 columns take exactly 48, so a tile can be found by
  // its row and column.
  if (meta.tiles.size() != static_cast<std::size_t>(grid.rows) * grid.columns) return std::nullopt;
  for (std::uint32_t id : meta.tiles) {
    auto found = meta.items.find(id);
    if (found == meta.items.end()) return std::nullopt;
    const Item& tile = found->second;
    std::string configuration;
    int width = 0, height = 0;
    if (!readHevcPicture(bytes, meta, tile, fileSize,
                         {fourcc("hvcC"), fourcc("ispe"), fourcc("pixi")}, configuration, width,
                         height))
      return std::nullopt;
    // The first tile sets the configuration and size that the others must match, because one
    // decoder, opened once, takes them all.
    if (grid.tiles.empty()) {
      grid.decoderConfiguration = configuration;
      grid.tileWidth = width;
      grid.tileHeight = height;
    } else if (configuration != grid.decoderConfiguration || width != grid.tileWidth ||
               height != grid.tileHeight) {
      return std::nullopt;
    }
    grid.tiles.push_back(tile.extents);
  }
  // The tiles must cover the picture, and the last row and column must each hold some of it. With
  // 8 columns of 512, a width of 4032 passes, as 4096 covers it and 7 columns reach only 3584; a
  // width of 3584 fails, its eighth column being all padding.
  if (static_cast<std::int64_t>(grid.tileWidth) * grid.columns < grid.width ||
      static_cast<std::int64_t>(grid.tileHeight) * grid.rows < grid.height ||
      static_cast<std::int64_t>(grid.tileWidth) * (grid.columns - 1) >= grid.width ||
      static_cast<std::int64_t>(grid.tileHeight) * (grid.rows - 1) >= grid.height)
    return std::nullopt;
  return grid;
}

// A single HEVC picture, as a grid of one tile.
std::optional<HeifGrid> gridOfOnePicture(const std::string& bytes, const Meta& meta,
                                         const Item& primary, std::uint64_t fileSize) {
  HeifGrid grid;
  if (!readHevcPicture(
          bytes, meta, primary, fileSize,
          {fourcc("hvcC"), fourcc("ispe"), fourcc("irot"), fourcc("colr"), fourcc("pixi")},
          grid.decoderConfiguration, grid.width, grid.height))
    return std::nullopt;
  // With the tile as large as the picture there is no padding to cut off, so the checks of
  // gridOfTiles on covering are not needed.
  grid.rows = grid.columns = 1;
  grid.tileWidth = grid.width;
  grid.tileHeight = grid.height;
  grid.tiles.push_back(primary.extents);
  return grid;
}

}  // namespace

std::optional<HeifGrid> readHeifGrid(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto fileSize = static_cast<std::uint64_t>(info.st_size);
  std::optional<std::string> bytes = metaBox(fd, fileSize);
  if (!bytes) return std::nullopt;
  std::optional<Meta> meta = readMeta(*bytes);
  // The primary's id may be one that no other box describes, and at() would throw for it.
  if (!meta || !meta->items.count(meta->primary)) return std::nullopt;
  const Item& primary = meta->items.at(meta->primary);
  std::optional<HeifGrid> grid;
  if (primary.type == fourcc("grid"))
    grid = gridOfTiles(fd, *bytes, *meta, primary, fileSize);
  else if (primary.type == fourcc("hvc1"))
    grid = gridOfOnePicture(*bytes, *meta, primary, fileSize);
  if (!grid || grid->tileWidth > kMaxTileSide || grid->tileHeight > kMaxTileSide)
    return std::nullopt;
  if (const Box* irot = propertyOf(*meta, primary, "irot")) {
    Span span(*bytes, irot->bodyBegin, irot->end);
    // The low two bits count quarter turns anticlockwise: 3 is 270 degrees. The grid's width and
    // height stay as they were before the turn.
    grid->quarterTurns = static_cast<int>(span.read(1) & 3);
    if (!span.ok()) return std::nullopt;
  }
  readColour(*bytes, propertyOf(*meta, primary, "colr"), *grid);
  // The low two bits hold the number of length bytes less one, so 3 gives 4.
  grid->nalLengthSize =
      (static_cast<unsigned char>(grid->decoderConfiguration[kHevcLengthSize]) & 3) + 1;
  return grid;
}

}  // namespace imaging
