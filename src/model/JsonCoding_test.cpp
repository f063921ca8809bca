/*
 * Checks how a decoding failure is described and which numbers each integer type accepts. Two
 * small nested types give the errors some depth: a failure inside an array element has to come
 * back out through the vector and the outer object, so its path shows every step. The second test
 * works at the edges of the integer ranges.
 */
#include "model/JsonCoding.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;

namespace {
struct Inner {
  double value;
  static Decoded<Inner> decode(const Json& json) {
    return decodeObject(json, [](const JsonObjectReader& r) { return Inner{r.required<double>("value")}; });
  }
};
// One required list and one optional text, so the table below can reach a missing key, a wrong
// type and a bad list element through the same type.
struct Outer {
  std::vector<Inner> items;
  std::optional<std::string> note;
  static Decoded<Outer> decode(const Json& json) {
    return decodeObject(json, [](const JsonObjectReader& r) { return Outer{r.required<std::vector<Inner>>("items"), r.optional<std::string>("note")}; });
  }
};
}  // namespace

TEST(JsonCoding, ErrorsNameTheFailingKeyAndKind) {
  struct Case {
    const char* json;
    DecodingError::Kind kind;
    const char* path;
  };
  // For a required key, null counts as missing and not as a wrong type. List elements appear in
  // the path by their zero-based index, so the second element's bad value gives "items/1/value". A
  // failure of the root itself has an empty path.
  const Case cases[] = {
      {R"({})", DecodingError::Kind::keyNotFound, "items"},
      {R"({"items": null})", DecodingError::Kind::keyNotFound, "items"},
      {R"({"items": [{"value": 1}, {"value": "x"}]})", DecodingError::Kind::typeMismatch, "items/1/value"},
      {R"({"items": [{}]})", DecodingError::Kind::keyNotFound, "items/0/value"},
      {R"({"items": [], "note": 3})", DecodingError::Kind::typeMismatch, "note"},
      {R"([])", DecodingError::Kind::typeMismatch, ""},
  };
  for (const auto& c : cases) {
    auto decoded = decodeJson<Outer>(Json::parse(c.json));
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.json;
    EXPECT_EQ(decoded.error().codingPath, c.path) << c.json;
  }
  // A null optional reads as absent, and the unknown key "other" does not make decoding fail.
  auto ok = decodeJson<Outer>(Json::parse(R"({"items": [{"value": 2}], "note": null, "other": true})"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->note);
}

TEST(JsonCoding, IntegersReadExactlyOverTheirRanges) {
  const auto u64max = std::numeric_limits<std::uint64_t>::max();
  const auto i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(decodeJson<std::uint64_t>(Json::parse("18446744073709551615")), u64max);
  EXPECT_EQ(decodeJson<std::int64_t>(Json::parse("-9223372036854775808")), i64min);
  // A number written with a fraction part is accepted when its value is whole: 2.0 reads as 2,
  // while 2.5 fails instead of being rounded.
  EXPECT_EQ(decodeJson<std::int64_t>(Json::parse("2.0")), 2);
  EXPECT_FALSE(decodeJson<std::int64_t>(Json::parse("2.5")));
  // One above the largest signed 64-bit value, so it has to fail and not wrap to a negative
  // number.
  EXPECT_FALSE(decodeJson<std::int64_t>(Json::parse("9223372036854775808")));
  EXPECT_FALSE(decodeJson<std::uint64_t>(Json::parse("-1")));
  EXPECT_EQ(decodeJson<std::uint16_t>(Json::parse("65535")), 65535);
  EXPECT_FALSE(decodeJson<std::uint16_t>(Json::parse("65536")));
  EXPECT_FALSE(decodeJson<std::int64_t>(Json::parse("\"1\"")));
}
