/*
 * Does rational time arithmetic by widening tick counts to 128 bits, computing there, and letting
 * fromWide narrow the result back to 64 bits or turn it into an infinity. The operators settle
 * invalid, indefinite and infinite operands first, so the wide helpers see finite times with a
 * positive timescale. Sums go through commonTimescale and valueOn and may round, whereas
 * comparison cross-multiplies and never rounds. Subtraction is addition of the negated operand and
 * so inherits its rules.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace qf {
namespace {

__extension__ typedef __int128 Wide;

constexpr Wide kMaxValue = std::numeric_limits<std::int64_t>::max();
constexpr Wide kMinValue = std::numeric_limits<std::int64_t>::min();

// numerator / denominator rounded half away from zero; denominator > 0.
Wide divideRounded(Wide numerator, Wide denominator) {
  Wide quotient = numerator / denominator;
  Wide remainder = numerator % denominator;
  if (remainder < 0) remainder = -remainder;
  // The sign comes from the numerator because the quotient may already be 0: -1/2 gives quotient
  // 0, remainder 1 after the flip, 2 >= 2, so -1.
  if (remainder * 2 >= denominator) quotient += numerator < 0 ? -1 : 1;
  return quotient;
}

MediaTime fromWide(Wide value, std::int32_t timescale) {
  if (value > kMaxValue) return MediaTime::positiveInfinity();
  if (value < kMinValue) return MediaTime::negativeInfinity();
  return MediaTime(static_cast<std::int64_t>(value), timescale);
}

// Value of `t` on `timescale` (exact or rounded), in wide arithmetic.
Wide valueOn(const MediaTime& t, std::int32_t timescale) {
  if (t.timescale() == timescale) return t.value();
  // A 64-bit value times a 32-bit timescale cannot overflow 128 bits. Example: 2/3 on 1000 is
  // 2000/3, quotient 666 with remainder 2, rounded to 667.
  return divideRounded(static_cast<Wide>(t.value()) * timescale, t.timescale());
}

std::int32_t commonTimescale(std::int32_t a, std::int32_t b) {
  if (a == b) return a;
  // Two positive 32-bit values have a multiple below 2^62, so the 64-bit lcm cannot overflow
  // before it is tested. 60 and 48000 give 48000.
  long long lcm = std::lcm(static_cast<long long>(a), static_cast<long long>(b));
  if (lcm <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(lcm);
  return std::max(a, b);
}

// Rank used to order the non-numeric kinds around the finite times.
int rank(const MediaTime& t) {
  // Kinds that share a rank other than 2 compare equal, so the numbers set the whole order:
  // invalid lowest, indefinite above +infinity.
  if (!t.isValid()) return 0;
  if (t.isNegativeInfinity()) return 1;
  if (t.isNumeric()) return 2;
  if (t.isPositiveInfinity()) return 3;
  return 4;  // indefinite
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  if (std::isnan(seconds) || timescale <= 0) return invalid();
  long double scaled = std::round(static_cast<long double>(seconds) * timescale);
  // The bounds sit at the edge of the 64-bit range and must come before the cast, which is
  // undefined for a value that does not fit. Infinite seconds end here too.
  if (scaled >= 9.2233720368547758e18L) return positiveInfinity();
  if (scaled <= -9.2233720368547758e18L) return negativeInfinity();
  return MediaTime(static_cast<std::int64_t>(scaled), timescale);
}

double MediaTime::seconds() const {
  switch (kind_) {
    case Kind::numeric:
      // Whole seconds and the rest are converted apart, since a large tick count loses low digits
      // as one double. -3/2 gives -1 + -0.5, as both parts truncate toward zero.
      return static_cast<double>(value_ / timescale_) +
             static_cast<double>(value_ % timescale_) / static_cast<double>(timescale_);
    case Kind::positiveInfinity: return std::numeric_limits<double>::infinity();
    case Kind::negativeInfinity: return -std::numeric_limits<double>::infinity();
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

MediaTime MediaTime::convertScale(std::int32_t timescale) const {
  if (timescale <= 0) return invalid();
  if (!isNumeric()) return *this;
  return fromWide(valueOn(*this, timescale), timescale);
}

MediaTime MediaTime::operator-() const {
  switch (kind_) {
    case Kind::numeric:
      // The smallest 64-bit value has no positive counterpart, so negating it would overflow.
      if (value_ == std::numeric_limits<std::int64_t>::min()) return positiveInfinity();
      return MediaTime(-value_, timescale_);
    case Kind::positiveInfinity: return negativeInfinity();
    case Kind::negativeInfinity: return positiveInfinity();
    default: return *this;
  }
}

MediaTime operator+(MediaTime a, MediaTime b) {
  // The order of these tests is the precedence: invalid wins over indefinite, and indefinite over
  // the infinities.
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
  if (!a.isNumeric() || !b.isNumeric()) {
    bool plus = a.isPositiveInfinity() || b.isPositiveInfinity();
    bool minus = a.isNegativeInfinity() || b.isNegativeInfinity();
    if (plus && minus) return MediaTime::indefinite();
    return plus ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  }
  std::int32_t timescale = commonTimescale(a.timescale(), b.timescale());
  return fromWide(valueOn(a, timescale) + valueOn(b, timescale), timescale);
}

MediaTime operator-(MediaTime a, MediaTime b) { return a + (-b); }

MediaTime operator*(MediaTime a, std::int64_t factor) {
  if (!a.isValid() || a.isIndefinite()) return a;
  if (!a.isNumeric()) {
    // Infinity times zero has no defined value; a negative factor flips the infinity's sign.
    if (factor == 0) return MediaTime::indefinite();
    return factor > 0 ? a : -a;
  }
  return fromWide(static_cast<Wide>(a.value()) * factor, a.timescale());
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  int rankA = rank(a), rankB = rank(b);
  if (rankA != rankB || rankA != 2) return rankA <=> rankB;
  // Timescales are positive, so cross-multiplying keeps the order. 1/3 against 333334/1000000
  // compares 1000000 with 1000002 and gives less.
  Wide left = static_cast<Wide>(a.value()) * b.timescale();
  Wide right = static_cast<Wide>(b.value()) * a.timescale();
  return left < right ? std::strong_ordering::less
                      : (left > right ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string MediaTime::description() const {
  switch (kind_) {
    case Kind::numeric: return std::to_string(value_) + "/" + std::to_string(timescale_);
    case Kind::positiveInfinity: return "+infinity";
    case Kind::negativeInfinity: return "-infinity";
    case Kind::indefinite: return "indefinite";
    default: return "invalid";
  }
}

}  // namespace qf
