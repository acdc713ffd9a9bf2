#include "reelsmith/frame.h"

#include "reelsmith/file_path.h"
#include "reelsmith/movie.h"

namespace reelsmith {
namespace {

// The title laid out at the largest size of the series that fits the width limit, or at
// the smallest size, cut at the end with an ellipsis, when none does.
std::shared_ptr<media::TextLine> fitTitle(const std::string& title) {
  std::shared_ptr<media::Font> font;
  std::shared_ptr<media::TextLine> line;
  for (int size = largestTitleSize; size >= smallestTitleSize; size -= titleSizeStep) {
    font = media::createFont("Georgia", size);
    if (!font) return nullptr;
    line = media::createTextLine(title, font, titleColor);
    if (!line) return nullptr;
    if (size == smallestTitleSize || line->opticalBounds().width <= titleWidthLimit) break;
  }
  std::shared_ptr<media::TextLine> token = media::createTextLine("\u2026", font, titleColor);
  if (line->opticalBounds().width > titleWidthLimit && token) {
    if (auto truncated = media::createEndTruncatedLine(line, titleWidthLimit, token))
      line = truncated;
  }
  return line;
}

Status drawTitleCard(media::DrawingContext& context, const std::string& title) {
  std::shared_ptr<media::TextLine> line = fitTitle(title);
  if (!line) return RenderError::encoding();
  // Centre the ink, not the typographic box, so the title looks centred.
  media::Rect ink = line->opticalBounds();
  context.setTextPosition((width - ink.width) * 0.5 - ink.x, (height - ink.height) * 0.5 - ink.y);
  context.drawLine(*line);
  return {};
}

// The file system would read a path with a NUL as the shorter path before it: another file.
bool namesOneFile(const std::string& path) { return path.find('\0') == std::string::npos; }

Status drawPhoto(media::DrawingContext& context, const std::string& photo) {
  std::shared_ptr<media::Image> image =
      namesOneFile(photo) ? media::createUprightThumbnail(photo, width) : nullptr;
  if (!image || image->width() <= 0 || image->height() <= 0)
    return RenderError::unreadablePhoto(lastPathComponent(photo));
  context.setHighInterpolationQuality();
  context.drawImage(*image, photoRect(image->width(), image->height()));
  return {};
}

}  // namespace

media::Rect photoRect(int tw, int th) { return media::fitAndCentre(tw, th, width, height); }

Status createFrame(media::PixelBufferPool& pool, const std::optional<std::string>& photo,
                   const std::string& title, std::shared_ptr<media::PixelBuffer>& picture) {
  std::shared_ptr<media::PixelBuffer> buffer = pool.createPixelBuffer();
  if (!buffer || !buffer->lock(false)) return RenderError::encoding();
  Status status;
  {
    std::unique_ptr<media::DrawingContext> context = media::createBitmapContext(
        buffer->baseAddress(), width, height, buffer->bytesPerRow(), colorSpace());
    if (!context) {
      status = RenderError::encoding();
    } else {
      context->setFillColor(backgroundColor);
      context->fillRect({0, 0, width, height});
      status = photo ? drawPhoto(*context, *photo) : drawTitleCard(*context, title);
    }
  }
  buffer->unlock();
  if (status.ok()) picture = std::move(buffer);
  return status;
}

}  // namespace reelsmith
