#include "capture/CursorPreviewImageCache.h"

#include <QFile>

#include <mutex>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace qf {

namespace {
const Logger& previewLog() {
  static const Logger logger("com.quillframe", "CursorPreview");
  return logger;
}
}  // namespace

std::optional<QString> CursorPreviewImageCache::artworkFileName(InferredCursorType type) {
  switch (type) {
    case InferredCursorType::unknown: return std::nullopt;
    case InferredCursorType::arrow: return QStringLiteral("normal.png");
    case InferredCursorType::iBeam: return QStringLiteral("text.png");
    case InferredCursorType::crosshair: return QStringLiteral("precision.png");
    case InferredCursorType::waiting: return QStringLiteral("normal.png");
    case InferredCursorType::handOpen: return QStringLiteral("hand-pointing.png");
    case InferredCursorType::handClosed: return QStringLiteral("closehand.png");
    case InferredCursorType::pan: return QStringLiteral("pan.png");
    case InferredCursorType::resizeNS: return QStringLiteral("vertical-resize.png");
    case InferredCursorType::resizeEW: return QStringLiteral("horizontal-resize.png");
    case InferredCursorType::resizeNESW: return QStringLiteral("resize-nesw.png");
    case InferredCursorType::resizeNWSE: return QStringLiteral("resize-nwse.png");
    case InferredCursorType::move: return QStringLiteral("move.png");
    case InferredCursorType::notAllowed: return QStringLiteral("unavailable.png");
    case InferredCursorType::help: return QStringLiteral("help.png");
    case InferredCursorType::zoomIn: return QStringLiteral("zoom-in.png");
    case InferredCursorType::zoomOut: return QStringLiteral("zoom-out.png");
  }
  return std::nullopt;
}

CursorPreviewImageCache::CursorPreviewImageCache(const QString& artworkFolder) {
  const double startedAt = hostTimeSeconds();
  fallback_ = PreparedCursorImage::unknownCursorFallback();
  std::map<QString, PreparedCursorImage> byName;
  for (InferredCursorType type : allCases<InferredCursorType>()) {
    const auto name = artworkFileName(type);
    if (!name) {
      images_[type] = fallback_;
      continue;
    }
    if (auto known = byName.find(*name); known != byName.end()) {
      images_[type] = known->second;  // files shared by several shapes are read once
      continue;
    }
    std::optional<PreparedCursorImage> prepared;
    QFile file(artworkFolder + QLatin1Char('/') + *name);
    if (file.open(QIODevice::ReadOnly)) prepared = PreparedCursorImage::load(file.readAll());
    if (!prepared) ++summary_.failures;
    const PreparedCursorImage& result = prepared ? *prepared : fallback_;
    byName[*name] = result;
    images_[type] = result;
  }
  summary_.assets = static_cast<int>(byName.size());
  summary_.types = static_cast<int>(images_.size());
  previewLog().notice("[CURSOR_ARTWORK_PREPARED]", {{"assets", summary_.assets},
                                                    {"types", summary_.types},
                                                    {"failures", summary_.failures},
                                                    {"durationMs", (hostTimeSeconds() - startedAt) * 1000}});
}

const CursorPreviewImageCache& CursorPreviewImageCache::shared() {
  static std::once_flag once;
  static std::unique_ptr<CursorPreviewImageCache> cache;
  std::call_once(once, [] { cache = std::make_unique<CursorPreviewImageCache>(QStringLiteral(":/cursors")); });
  return *cache;
}

const PreparedCursorImage& CursorPreviewImageCache::image(InferredCursorType type) const {
  auto found = images_.find(type);
  return found == images_.end() ? fallback_ : found->second;
}

}  // namespace qf
