/*
 * Reads a number and fails decoding outside an inclusive range; finiteness is required first
 * because NaN would pass both comparisons.
 */
#include "model/DecodingLimits.h"

#include <sstream>

namespace qf {

double requiredWithin(const JsonObjectReader& reader, std::string_view key, double lowest, double highest) {
  const double value = reader.requiredFinite(key);
  if (value < lowest || value > highest) {
    std::ostringstream text;
    text << "Expected a number from " << lowest << " to " << highest << ".";
    reader.fail(key, DecodingError::dataCorrupted(text.str()));
  }
  return value;
}

}  // namespace qf
