#pragma once
// The cursor artwork the live preview draws for each recorded cursor shape, loaded once per
// process and redrawn into plain premultiplied RGBA bitmaps so per-frame drawing never decodes a
// file. Shapes whose artwork is missing or broken draw a question-mark fallback. Built on first use
// and read-only afterwards, so it can be read from any thread.
#include <QImage>
#include <QString>

#include <map>
#include <optional>

#include "looks/CursorImage.h"
#include "model/Geometry.h"
#include "model/InferredCursorType.h"

namespace qf {

class CursorPreviewImageCache {
public:
  struct PreparationSummary {
    int assets = 0;  // distinct artwork files
    int types = 0;
    int failures = 0;
    bool operator==(const PreparationSummary&) const = default;
  };

  // The process-wide cache over the application's artwork folder ":/cursors". Any thread.
  static const CursorPreviewImageCache& shared();
  // The application's own artwork folder, a Qt resource prefix readable through QFile. Any thread.
  static QString builtInArtworkFolder();

  // Loads every shape's artwork from `artworkFolder` (a folder path or a Qt resource prefix).
  explicit CursorPreviewImageCache(const QString& artworkFolder);

  const PreparedCursorImage& image(InferredCursorType type) const;
  const PreparedCursorImage& fallback() const { return fallback_; }
  const PreparationSummary& summary() const { return summary_; }

  // The artwork file of a shape; none for `unknown`, which always draws the fallback.
  static std::optional<QString> artworkFileName(InferredCursorType type);

private:
  std::map<InferredCursorType, PreparedCursorImage> images_;
  PreparedCursorImage fallback_;
  PreparationSummary summary_;
};

}  // namespace qf
