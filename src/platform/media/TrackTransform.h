#pragma once
// How a video track's pictures are turned to be shown upright, as the movie's display matrix says
// (a camera mounted sideways, a phone held upright): x' = a·x + c·y + tx, y' = b·x + d·y + ty in
// the picture's pixels. The identity for a track that says nothing.
namespace qf {

struct TrackTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  bool isIdentity() const { return *this == TrackTransform{}; }
  bool operator==(const TrackTransform&) const = default;
};

}  // namespace qf
