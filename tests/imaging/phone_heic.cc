/*
 * Builds a complete HEIC file in memory and writes it out at the end. The picture is cut into
 * square tiles, libheif encodes each as a picture of its own, and the configuration box and coded
 * data are lifted out of that small file into a list of items. The grid, thumbnail and EXIF join
 * the same list, from which the index boxes are generated. Items name properties by 1-based
 * position and each other by ID, so the order of the pushes and the fixed numbers must agree.
 */
#include "tests/imaging/phone_heic.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fixtures {
namespace {

// NOLINTBEGIN(readability-magic-numbers): box layouts of the HEIF format

using Bytes = std::string;

void put16(Bytes& out, unsigned v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xffff);
}

// The size counts its own 8 bytes of size and type, so a body of 4 bytes gives a box that says 12.
Bytes box(const char* type, const Bytes& body) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(body.size() + 8));
  out += std::string(type, 4);
  return out + body;
}

// The version fills the top byte and the flags the lower 24 bits: version 2 with flag 1 becomes
// 0x02000001.
Bytes fullBox(const char* type, int version, std::uint32_t flags, const Bytes& body) {
  Bytes head;
  put32(head, (static_cast<std::uint32_t>(version) << 24) | flags);
  return box(type, head + body);
}

void check(heif_error error) {
  if (error.code != heif_error_Ok) throw std::runtime_error(error.message);
}

heif_error appendBytes(heif_context*, const void* data, size_t size, void* out) {
  static_cast<Bytes*>(out)->append(static_cast<const char*>(data), size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// One picture encoded alone: its decoder configuration box and its coded data.
struct Coded {
  Bytes hvcC;
  Bytes data;
};

// Takes the first place where the four type characters occur and reads the big-endian size in
// front of them. With the type at offset 104 and a size of 20, the box is bytes 100 to 119 and its
// payload the 12 bytes from 108. A match before offset 4 leaves no room for a size and counts as
// missing.
Bytes boxNamed(const Bytes& file, const char* type, bool withHeader) {
  std::size_t at = file.find(std::string(type, 4));
  if (at == Bytes::npos || at < 4) throw std::runtime_error("no box");
  auto size = (std::uint32_t{static_cast<unsigned char>(file[at - 4])} << 24) |
              (std::uint32_t{static_cast<unsigned char>(file[at - 3])} << 16) |
              (std::uint32_t{static_cast<unsigned char>(file[at - 2])} << 8) |
              static_cast<unsigned char>(file[at - 1]);
  return withHeader ? file.substr(at - 4, size) : file.substr(at + 4, size - 8);
}

Coded encode(const std::uint8_t* rgb, int stride, int width, int height, int quality) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
  heif_encoder_set_lossy_quality(encoder, quality);
  heif_image* image = nullptr;
  check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image));
  check(heif_image_add_plane(image, heif_channel_interleaved, width, height, 8));
  int rowBytes = 0;
  // libheif may make its rows longer than width * 3 bytes, so the rows are copied one by one, each
  // side with its own stride.
  std::uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &rowBytes);
  for (int y = 0; y < height; ++y)
    std::memcpy(rows + y * rowBytes, rgb + static_cast<std::ptrdiff_t>(y) * stride, width * 3);
  check(heif_context_encode_image(context, image, encoder, nullptr, nullptr));
  Bytes file;
  heif_writer writer{1, appendBytes};
  check(heif_context_write(context, &writer, &file));
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return {boxNamed(file, "hvcC", true), boxNamed(file, "mdat", false)};
}

std::vector<std::uint8_t> scaledDown(const PhoneHeic& photo) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(photo.thumbnailWidth) *
                                photo.thumbnailHeight * 3);
  for (int y = 0; y < photo.thumbnailHeight; ++y)
    for (int x = 0; x < photo.thumbnailWidth; ++x) {
      // Picks the one source pixel under the centre of the thumbnail pixel, without averaging.
      // From 4000 columns down to 320, x 0 reads column 6 and x 319 reads column 3993.
      int sx = std::min(photo.width - 1, (2 * x + 1) * photo.width / (2 * photo.thumbnailWidth));
      int sy = std::min(photo.height - 1, (2 * y + 1) * photo.height / (2 * photo.thumbnailHeight));
      std::memcpy(&out[(static_cast<std::size_t>(y) * photo.thumbnailWidth + x) * 3],
                  &photo.rgb[(static_cast<std::size_t>(sy) * photo.width + sx) * 3], 3);
    }
  return out;
}

// A TIFF of one entry, the orientation, behind the offset the EXIF item starts with.
Bytes exifWithOrientation(int orientation) {
  Bytes out;
  // Zero, because the TIFF header follows at once. The directory offset of 8 below counts from
  // "MM", not from these four bytes.
  put32(out, 0);
  out += "MM";
  put16(out, 42);
  put32(out, 8);
  put16(out, 1);
  put16(out, 0x0112);
  put16(out, 3);
  put32(out, 1);
  put16(out, static_cast<unsigned>(orientation));
  put16(out, 0);
  put32(out, 0);
  return out;
}

Bytes ispe(int width, int height) {
  Bytes body;
  put32(body, static_cast<std::uint32_t>(width));
  put32(body, static_cast<std::uint32_t>(height));
  return fullBox("ispe", 0, 0, body);
}

Bytes infe(unsigned id, const char* type, bool hidden) {
  Bytes body;
  put16(body, id);
  put16(body, 0);
  body += std::string(type, 4);
  body += '\0';
  return fullBox("infe", 2, hidden ? 1 : 0, body);
}

Bytes reference(const char* type, unsigned from, const std::vector<unsigned>& to) {
  Bytes body;
  put16(body, from);
  put16(body, static_cast<unsigned>(to.size()));
  for (unsigned id : to) put16(body, id);
  return box(type, body);
}

struct Item {
  unsigned id;
  const char* type;
  bool hidden;
  Bytes data;
  std::vector<unsigned> properties;  // 1-based indexes into ipco; high bit: essential
};

// NOLINTEND(readability-magic-numbers)

}  // namespace

// NOLINTBEGIN(readability-magic-numbers)
void writePhoneHeic(const std::string& path, const PhoneHeic& photo) {
  const int side = photo.tileSide;
  // Rounds up, so a partly filled edge gets its own tile: 4032 x 3024 with tiles of 512 gives 8
  // columns and 6 rows.
  const int columns = (photo.width + side - 1) / side, rows = (photo.height + side - 1) / side;
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(side) * side * 3);
  std::vector<Item> items;
  Bytes tileConfig;
  std::vector<unsigned> tileIds;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      // Edge tiles are padded with their last row and column, as the grid crops them.
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          int sx = std::min(photo.width - 1, c * side + x);
          int sy = std::min(photo.height - 1, r * side + y);
          std::memcpy(&tile[(static_cast<std::size_t>(y) * side + x) * 3],
                      &photo.rgb[(static_cast<std::size_t>(sy) * photo.width + sx) * 3], 3);
        }
      Coded coded = encode(tile.data(), side * 3, side, side, photo.quality);
      // Overwritten by each tile in turn: the last one's configuration becomes property 1, which
      // all tiles share, as they have the same size and quality.
      tileConfig = coded.hvcC;
      // Only tiles are in the list so far, so they are numbered from 10 in row order, clear of IDs
      // 1 to 3 used below.
      unsigned id = static_cast<unsigned>(items.size()) + 10;
      tileIds.push_back(id);
      items.push_back({id, "hvc1", true, coded.data, {0x81, 2}});
    }
  // Properties: 1 tile hvcC, 2 tile ispe, 3 grid ispe, 4 irot, 5 colr, 6 thumbnail hvcC,
  // 7 thumbnail ispe.
  std::vector<Bytes> properties{tileConfig, ispe(side, side), ispe(photo.width, photo.height)};
  properties.push_back(box("irot", Bytes(1, static_cast<char>(photo.quarterTurns & 3))));
  bool hasIcc = !photo.icc.empty();
  // Without a profile an empty entry still holds place 5, so the thumbnail's properties stay 6 and
  // 7. It is written below as a "free" box, and no item refers to it.
  properties.push_back(hasIcc ? box("colr", "prof" + photo.icc) : Bytes());
  Bytes grid;
  grid += '\0';
  grid += '\0';
  grid += static_cast<char>(rows - 1);
  grid += static_cast<char>(columns - 1);
  // The grid's output size is the picture's own, not the tiles' total, which is what crops the
  // padding of the edge tiles.
  put16(grid, static_cast<unsigned>(photo.width));
  put16(grid, static_cast<unsigned>(photo.height));
  std::vector<unsigned> gridProperties{3, 0x84};
  if (hasIcc) gridProperties.push_back(5);
  items.push_back({1, "grid", false, grid, gridProperties});
  if (photo.thumbnailWidth > 0) {
    std::vector<std::uint8_t> small =
        photo.thumbnailRgb.empty() ? scaledDown(photo) : photo.thumbnailRgb;
    Coded coded = encode(small.data(), photo.thumbnailWidth * 3, photo.thumbnailWidth,
                         photo.thumbnailHeight, photo.quality);
    properties.push_back(coded.hvcC);
    properties.push_back(ispe(photo.thumbnailWidth, photo.thumbnailHeight));
    // The thumbnail shares the rotation, property 4, with the grid, so its pixels must be stored
    // unrotated like the picture's.
    std::vector<unsigned> thumbProperties{0x86, 7, 0x84};
    if (hasIcc) thumbProperties.push_back(5);
    items.push_back({2, "hvc1", false, coded.data, thumbProperties});
  }
  if (photo.exifOrientation != 1)
    items.push_back({3, "Exif", true, exifWithOrientation(photo.exifOrientation), {}});

  Bytes ipco;
  for (const Bytes& property : properties) ipco += property.empty() ? box("free", {}) : property;
  Bytes ipma;
  put32(ipma, static_cast<std::uint32_t>(items.size()));
  for (const Item& item : items) {
    put16(ipma, item.id);
    ipma += static_cast<char>(item.properties.size());
    for (unsigned p : item.properties) ipma += static_cast<char>(p);
  }
  Bytes iinf;
  put16(iinf, static_cast<unsigned>(items.size()));
  for (const Item& item : items) iinf += infe(item.id, item.type, item.hidden);
  Bytes iref = reference("dimg", 1, tileIds);
  // These conditions must match the ones that added items 2 and 3, or a reference would name an
  // item that does not exist.
  if (photo.thumbnailWidth > 0) iref += reference("thmb", 2, {1});
  if (photo.exifOrientation != 1) iref += reference("cdsc", 3, {1});

  Bytes hdlr;
  put32(hdlr, 0);
  hdlr += "pict";
  hdlr += std::string(12, '\0');
  hdlr += '\0';
  Bytes pitm;
  put16(pitm, 1);
  Bytes ftyp = box("ftyp", Bytes("heic") + std::string(4, '\0') + "mif1heic");
  // The item locations depend on the meta box's size, which they do not change.
  auto metaWith = [&](std::uint32_t dataStart) {
    Bytes iloc;
    // Offsets and lengths take four bytes each, and the zero byte after this leaves out a base
    // offset, so the extents count from the start of the file.
    iloc += static_cast<char>(0x44);
    iloc += '\0';
    put16(iloc, static_cast<unsigned>(items.size()));
    std::uint32_t at = dataStart;
    for (const Item& item : items) {
      put16(iloc, item.id);
      put16(iloc, 0);
      put16(iloc, 1);
      put32(iloc, at);
      put32(iloc, static_cast<std::uint32_t>(item.data.size()));
      // Offsets advance in list order, so mdat below must join the items' data in that same order.
      at += static_cast<std::uint32_t>(item.data.size());
    }
    Bytes body = fullBox("hdlr", 0, 0, hdlr) + fullBox("pitm", 0, 0, pitm) +
                 fullBox("iloc", 0, 0, iloc) + fullBox("iinf", 0, 0, iinf) +
                 fullBox("iref", 0, 0, iref) +
                 box("iprp", box("ipco", ipco) + fullBox("ipma", 0, 0, ipma));
    return fullBox("meta", 0, 0, body);
  };
  // A first pass with a dummy offset measures the box; offsets have a fixed width, so the second
  // pass has the same size.
  std::uint32_t metaSize = static_cast<std::uint32_t>(metaWith(0).size());
  Bytes mdat;
  for (const Item& item : items) mdat += item.data;
  // The 8 skips the header of mdat. With the 24 bytes of ftyp and a meta box of 1000, the first
  // item's data starts at 1032.
  Bytes file =
      ftyp + metaWith(static_cast<std::uint32_t>(ftyp.size()) + metaSize + 8) + box("mdat", mdat);
  std::ofstream out(path, std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  // Flushing here brings out a failed open as well as a failed write, since either leaves the
  // stream in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}
// NOLINTEND(readability-magic-numbers)

}  // namespace fixtures
