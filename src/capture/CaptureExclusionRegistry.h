#pragma once
// Which of the application's own windows must never appear in a recording (the teleprompter's
// notes panel and its popovers), where they are on screen, whether a capture is running and
// whether that capture was proven to leave them out. A small thread-safe value holder with change
// observers; it decides nothing about capture itself.
//
// The engine owns one for the life of the recorder:
//   start attempt begins        registry.beginCapture();
//   filter built                registry.currentSnapshot().notesWindowIDs → leave them out; then
//                               registry.markVerified() when the filter provably excludes our own
//                               process, else registry.invalidateVerification()
//   stop, failed start          registry.endCapture();
//   every pointer sample        isPointerInExcludedPanel(registry.currentSnapshot(), point, frame)
// The teleprompter calls updateExcludedWindows whenever its panels move, open or close.
//
// Any thread. Every mutation notifies every observer after the lock is released, on the calling
// thread, also when nothing changed; an observer that cares compares the content.
#include "model/EnumText.h"
#include "platform/system/Uuid.h"

#include <QPointF>
#include <QRectF>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace qf {

struct CaptureExclusionSnapshot {
  enum class Verification { idle, pending, verified, invalidated };

  bool isCaptureActive = false;
  Verification verification = Verification::idle;
  std::set<std::uint32_t> notesWindowIDs;
  // Panel frames in X root coordinates (origin top left, y downwards); normalised: finite, non-empty, non-negative sizes, no duplicates, sorted.
  std::vector<QRectF> excludedPanelRects;
  std::int64_t revision = 0;

  // Rectangles compare exactly, not with Qt's fuzzy equality.
  bool operator==(const CaptureExclusionSnapshot& other) const;
};

template <>
struct EnumText<CaptureExclusionSnapshot::Verification> {
  using E = CaptureExclusionSnapshot::Verification;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{
      {{E::idle, "idle"}, {E::pending, "pending"}, {E::verified, "verified"}, {E::invalidated, "invalidated"}}};
};

class CaptureExclusionRegistry {
public:
  using Observer = std::function<void(const CaptureExclusionSnapshot&)>;

  CaptureExclusionSnapshot currentSnapshot() const;

  void updateExcludedWindows(std::set<std::uint32_t> notesWindowIDs, const std::vector<QRectF>& excludedPanelRects);
  void beginCapture() { setCaptureActive(true); }
  void endCapture() { setCaptureActive(false); }
  void setCaptureActive(bool active);
  // Only while capture is active; otherwise the snapshot (revision too) stays as it is, but
  // observers are still told.
  void markVerified();
  void invalidateVerification();

  // Neither call notifies anyone.
  Uuid addObserver(Observer observer);
  void removeObserver(const Uuid& token);

  // The rectangles as stored: non-finite and empty ones dropped, sizes made non-negative,
  // duplicates dropped (first kept), sorted by min x, min y, width, height.
  static std::vector<QRectF> normalizedRects(const std::vector<QRectF>& rects);

private:
  void mutate(const std::function<void(CaptureExclusionSnapshot&)>& change);

  mutable std::mutex mutex_;
  CaptureExclusionSnapshot snapshot_;
  std::map<Uuid, Observer> observers_;
};

// Whether the recorded cursor is to be hidden: while capture is active, the pointer (relative to
// the top-left corner of `captureFrame`, which is in root coordinates like the panels) lies in one
// of the excluded panels.
bool isPointerInExcludedPanel(const CaptureExclusionSnapshot& snapshot, QPointF pointInCapture, const QRectF& captureFrame);

}  // namespace qf
