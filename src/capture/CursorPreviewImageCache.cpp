/*
 * Prepares a bitmap for every cursor shape up front, then only answers lookups. The constructor
 * maps each shape to its file name, decodes each distinct file once and puts the fallback wherever
 * a name or a usable image is lacking. The shared instance takes its folder from
 * builtInArtworkFolder(), which registers the compiled-in resources before any of them is opened.
 */
#include "capture/CursorPreviewImageCache.h"

#include <QFile>
#include <QtGlobal>

#include <mutex>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"

// The artwork is compiled into this static library; naming its initialiser links it in.
static void initPreviewCursorResources() { Q_INIT_RESOURCE(preview_cursors); }

namespace qf {

namespace {
const Logger& previewLog() {
  static const Logger logger("com.quillframe", "CursorPreview");
  return logger;
}
}  // namespace

std::optional<QString> CursorPreviewImageCache::artworkFileName(InferredCursorType type) {
  const auto name = assetDescriptor(type).filename;
  return name ? std::optional(QString::fromStdString(*name)) : std::nullopt;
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
    // Counts files, not shapes. The fallback is also stored in byName, so a second shape naming
    // the same broken file neither reads it again nor adds another failure.
    if (!prepared) ++summary_.failures;
    const PreparedCursorImage& result = prepared ? *prepared : fallback_;
    byName[*name] = result;
    images_[type] = result;
  }
  // Names that failed are in byName too, so this is the number of files asked for, not the number
  // decoded.
  summary_.assets = static_cast<int>(byName.size());
  summary_.types = static_cast<int>(images_.size());
  previewLog().notice("[CURSOR_ARTWORK_PREPARED]", {{"assets", summary_.assets},
                                                    {"types", summary_.types},
                                                    {"failures", summary_.failures},
                                                    {"durationMs", (hostTimeSeconds() - startedAt) * 1000}});
}

QString CursorPreviewImageCache::builtInArtworkFolder() {
  static std::once_flag once;
  std::call_once(once, [] { initPreviewCursorResources(); });
  return QStringLiteral(":/cursors");
}

const CursorPreviewImageCache& CursorPreviewImageCache::shared() {
  static std::once_flag once;
  static std::unique_ptr<CursorPreviewImageCache> cache;
  // Other threads wait in call_once until construction has finished, so the dereference below
  // finds a complete cache.
  std::call_once(once, [] { cache = std::make_unique<CursorPreviewImageCache>(builtInArtworkFolder()); });
  return *cache;
}

const PreparedCursorImage& CursorPreviewImageCache::image(InferredCursorType type) const {
  auto found = images_.find(type);
  // The reference points into this cache and lives only as long as it does.
  return found == images_.end() ? fallback_ : found->second;
}

}  // namespace qf
