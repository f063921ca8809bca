#pragma once
// A rational media time: `value / timescale` seconds, exact, with the special values a media
// pipeline needs (invalid, ±infinity, indefinite). Every timestamp of a sample, a frame and a
// movie is one of these, so adding frame durations never accumulates rounding:
//
//   MediaTime frame(1, 60);                         // one frame at 60 fps
//   MediaTime t = MediaTime::fromSeconds(hostTimeSeconds(), MediaTime::kDefaultTimescale);
//   MediaTime next = t + frame;                     // exact when the timescales allow it
//   if (next > last) ...; double s = next.seconds();
//
// Arithmetic follows these rules: any invalid operand gives invalid; infinities absorb finite
// values (+∞ + −∞ is indefinite); two finite times are brought to a common timescale (their
// least common multiple when it fits, else the larger one, rounding half away from zero).
// Comparison is exact across timescales; invalid sorts below everything, and is equal only to
// invalid.
#include <compare>
#include <cstdint>
#include <string>

namespace qf {

class MediaTime {
public:
  // Nanoseconds: what host-clock stamps are converted with, fine enough for any sample rate.
  static constexpr std::int32_t kDefaultTimescale = 1'000'000'000;

  // Invalid.
  constexpr MediaTime() = default;
  // A finite time; a timescale ≤ 0 gives invalid.
  constexpr MediaTime(std::int64_t value, std::int32_t timescale)
      : value_(value), timescale_(timescale), kind_(timescale > 0 ? Kind::numeric : Kind::invalid) {
    if (kind_ == Kind::invalid) value_ = 0, timescale_ = 0;
  }

  static constexpr MediaTime invalid() { return MediaTime(); }
  static constexpr MediaTime zero() { return MediaTime(0, 1); }
  static constexpr MediaTime positiveInfinity() { return special(Kind::positiveInfinity); }
  static constexpr MediaTime negativeInfinity() { return special(Kind::negativeInfinity); }
  static constexpr MediaTime indefinite() { return special(Kind::indefinite); }
  // Seconds rounded to the nearest tick of `timescale`; a non-finite or out-of-range value gives
  // the matching infinity (NaN gives invalid).
  static MediaTime fromSeconds(double seconds, std::int32_t timescale = kDefaultTimescale);

  std::int64_t value() const { return value_; }
  std::int32_t timescale() const { return timescale_; }
  bool isValid() const { return kind_ != Kind::invalid; }
  bool isNumeric() const { return kind_ == Kind::numeric; }
  bool isPositiveInfinity() const { return kind_ == Kind::positiveInfinity; }
  bool isNegativeInfinity() const { return kind_ == Kind::negativeInfinity; }
  bool isIndefinite() const { return kind_ == Kind::indefinite; }
  // NaN for invalid and indefinite, ±infinity for the infinities.
  double seconds() const;
  // The same time on another timescale, rounded half away from zero; infinities stay as they
  // are; an overflow gives the matching infinity.
  MediaTime convertScale(std::int32_t timescale) const;

  friend MediaTime operator+(MediaTime a, MediaTime b);
  friend MediaTime operator-(MediaTime a, MediaTime b);
  friend MediaTime operator*(MediaTime a, std::int64_t factor);
  MediaTime operator-() const;
  MediaTime& operator+=(MediaTime other) { return *this = *this + other; }
  MediaTime& operator-=(MediaTime other) { return *this = *this - other; }

  friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }

  // "1001/30000" (value/timescale), "invalid", "+infinity", "-infinity", "indefinite".
  std::string description() const;

private:
  enum class Kind : std::uint8_t { invalid, numeric, positiveInfinity, negativeInfinity, indefinite };
  static constexpr MediaTime special(Kind kind) {
    MediaTime t;
    t.kind_ = kind;
    return t;
  }

  std::int64_t value_ = 0;
  std::int32_t timescale_ = 0;
  Kind kind_ = Kind::invalid;
};

inline MediaTime min(MediaTime a, MediaTime b) { return b < a ? b : a; }
inline MediaTime max(MediaTime a, MediaTime b) { return a < b ? b : a; }

}  // namespace qf
