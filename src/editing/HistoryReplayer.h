#pragma once
// Applies edit operations to a working copy of an editor document in time proportional to the
// number of operations: segments and zoom regions are found through id indexes, and the
// source-order sort that a split asks for is kept by ordering keys instead of re-sorting the
// whole list after every split. A crafted history of ten thousand splits therefore replays in
// milliseconds instead of freezing the editor.
#include "editing/EditOperation.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qf {

class HistoryReplayer {
public:
  explicit HistoryReplayer(EditorDocument start);

  // Applies the "after" side of one edit; an edit naming a missing segment or region is skipped
  // with its log line.
  void apply(const EditOperation& operation);
  EditorDocument document() const;

  // Equality with `target` (a document whose fingerprint was taken with `fingerprint`), checked
  // on counts and order-free hashes first so that a mismatch costs constant time.
  struct Fingerprint {
    std::size_t segmentCount = 0;
    std::uint64_t segmentHash = 0;
    std::size_t zoomCount = 0;
    std::uint64_t zoomHash = 0;
  };
  static Fingerprint fingerprint(const EditorDocument& document);
  void watch(const EditorDocument* target);  // keeps the cheap field comparisons up to date
  bool equalsWatched() const;

  // The same effect on a whole document, for one edit.
  static void applyTo(const EditOperation& operation, EditorDocument& document);

private:
  using Key = std::pair<double, std::size_t>;  // (source start when sorted, slot index)
  struct SegmentSlot {
    VideoSegment segment;
    bool alive = true;
  };
  struct ZoomSlot {
    ZoomRegion region;
    bool alive = true;
  };

  Key segmentKey(std::size_t index) const;
  void appendSegment(const VideoSegment& segment);
  void killSegment(std::size_t index);
  void setSegment(std::size_t index, const VideoSegment& segment);
  std::optional<std::size_t> firstSegment(const Uuid& id) const;
  void sortSegmentsOnce();
  void appendZoom(const ZoomRegion& region);
  void resetZooms(const std::vector<ZoomRegion>& regions);
  void refreshFieldMatches();

  EditorDocument fields_;  // everything but segments and zoom regions
  std::vector<SegmentSlot> segments_;
  std::unordered_map<Uuid, std::set<Key>> segmentIndex_;
  bool segmentsSorted_ = false;
  std::vector<ZoomSlot> zooms_;
  std::unordered_map<Uuid, std::set<std::size_t>> zoomIndex_;
  Fingerprint current_;

  const EditorDocument* watched_ = nullptr;
  Fingerprint watchedFingerprint_;
  bool settingsMatch_ = false;
  bool lookMatch_ = false;
  bool layoutMatch_ = false;
};

}  // namespace qf
