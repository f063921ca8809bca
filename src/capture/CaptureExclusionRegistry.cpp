/*
 * Keeps one snapshot behind a mutex and sends each change through a single helper, which edits the
 * snapshot under the lock and then hands observers a copy. Readers get copies as well, so nobody
 * holds a reference into guarded state. The pointer test works on such a copy and needs no lock.
 */
#include "capture/CaptureExclusionRegistry.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qf {

namespace {

using Verification = CaptureExclusionSnapshot::Verification;

// As tuples, rectangles get exact equality and a lexicographic order from the same four numbers.
auto fields(const QRectF& rect) { return std::make_tuple(rect.x(), rect.y(), rect.width(), rect.height()); }

bool exactlyEqual(const QRectF& a, const QRectF& b) { return fields(a) == fields(b); }

}  // namespace

bool CaptureExclusionSnapshot::operator==(const CaptureExclusionSnapshot& other) const {
  return isCaptureActive == other.isCaptureActive && verification == other.verification &&
         notesWindowIDs == other.notesWindowIDs && revision == other.revision &&
         std::ranges::equal(excludedPanelRects, other.excludedPanelRects, exactlyEqual);
}

std::vector<QRectF> CaptureExclusionRegistry::normalizedRects(const std::vector<QRectF>& rects) {
  std::vector<QRectF> kept;
  for (const QRectF& rect : rects) {
    // Has to come before the sort: a NaN compares false with everything and would break the
    // ordering that sorting relies on.
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
        !std::isfinite(rect.height()))
      continue;
    // Tests the magnitude, so a negative size passes and is turned round below, while 0 and -0.0
    // are dropped.
    if (!(std::abs(rect.width()) > 0) || !(std::abs(rect.height()) > 0)) continue;
    QRectF standard = rect.normalized();
    // Compared after normalising, so (0, 0, -20, 10) and (-20, 0, 20, 10) count as duplicates.
    if (std::ranges::any_of(kept, [&](const QRectF& other) { return exactlyEqual(other, standard); })) continue;
    kept.push_back(standard);
  }
  std::ranges::sort(kept, [](const QRectF& a, const QRectF& b) { return fields(a) < fields(b); });
  return kept;
}

CaptureExclusionSnapshot CaptureExclusionRegistry::currentSnapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

// The change runs while the mutex is held and must not call back into the registry. Observers are
// called from a copied list, so they may do so, and may add or remove observers. In return, one
// removed during a round can still be called in it, and rounds from different threads may overlap;
// the revision tells which snapshot is newer.
void CaptureExclusionRegistry::mutate(const std::function<void(CaptureExclusionSnapshot&)>& change) {
  std::vector<Observer> observers;
  CaptureExclusionSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    change(snapshot_);
    snapshot = snapshot_;
    observers.reserve(observers_.size());
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(snapshot);
}

void CaptureExclusionRegistry::updateExcludedWindows(std::set<std::uint32_t> notesWindowIDs,
                                                     const std::vector<QRectF>& excludedPanelRects) {
  mutate([&](CaptureExclusionSnapshot& snapshot) {
    snapshot.notesWindowIDs = std::move(notesWindowIDs);
    snapshot.excludedPanelRects = normalizedRects(excludedPanelRects);
    ++snapshot.revision;
  });
}

void CaptureExclusionRegistry::setCaptureActive(bool active) {
  mutate([&](CaptureExclusionSnapshot& snapshot) {
    snapshot.isCaptureActive = active;
    // Activating again while already active also falls back to pending, so an earlier proof does
    // not carry over to the next start.
    snapshot.verification = active ? Verification::pending : Verification::idle;
    ++snapshot.revision;
  });
}

void CaptureExclusionRegistry::markVerified() {
  mutate([](CaptureExclusionSnapshot& snapshot) {
    if (!snapshot.isCaptureActive) return;
    snapshot.verification = Verification::verified;
    ++snapshot.revision;
  });
}

void CaptureExclusionRegistry::invalidateVerification() {
  mutate([](CaptureExclusionSnapshot& snapshot) {
    snapshot.verification = snapshot.isCaptureActive ? Verification::invalidated : Verification::idle;
    ++snapshot.revision;
  });
}

Uuid CaptureExclusionRegistry::addObserver(Observer observer) {
  Uuid token = Uuid::random();
  std::lock_guard lock(mutex_);
  observers_[token] = std::move(observer);
  return token;
}

void CaptureExclusionRegistry::removeObserver(const Uuid& token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

bool isPointerInExcludedPanel(const CaptureExclusionSnapshot& snapshot, QPointF pointInCapture, const QRectF& captureFrame) {
  if (!snapshot.isCaptureActive) return false;
  const double x = pointInCapture.x() + captureFrame.left();
  const double y = pointInCapture.y() + captureFrame.top();
  return std::ranges::any_of(snapshot.excludedPanelRects, [&](const QRectF& rect) {
    // The right and bottom edges are outside, unlike in QRectF::contains: a panel at x = 100 with
    // width 200 covers 100 up to, but not including, 300.
    return x >= rect.left() && x < rect.left() + rect.width() && y >= rect.top() && y < rect.top() + rect.height();
  });
}

}  // namespace qf
