#include "platform/system/Json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace qf;

TEST(Json, DoublesReadBackBitExactly) {
  std::mt19937_64 random(1234);
  std::vector<double> values = {0.1, 1.0 / 3.0, 1e-310, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min(), -0.0, 123456789.123456789};
  for (int i = 0; i < 2000; ++i) values.push_back(std::bit_cast<double>(random() & ~(0x7FFull << 52)) * 1e3);
  for (double value : values) {
    auto text = toCompactJson(Json{{"v", value}});
    ASSERT_TRUE(text);
    auto back = parseJson(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*back)["v"].get<double>()), std::bit_cast<std::uint64_t>(value)) << *text;
  }
}

TEST(Json, FloatsUseTheirOwnShortestForm) {
  EXPECT_EQ(*toCompactJson(Json(jsonFloat(0.1f))), "0.1");
  EXPECT_EQ(*toCompactJson(Json(jsonFloat(1.5f))), "1.5");
  EXPECT_EQ(*toCompactJson(Json(jsonFloat(16777217.0f))), "16777216.0");
  EXPECT_EQ(static_cast<float>(jsonFloat(0.3f)), 0.3f);
}

TEST(Json, NonFiniteNumbersAreRefusedWithTheirPath) {
  struct Case {
    Json value;
    std::string path;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {Json(nan), "/"},
      {Json{{"speed", inf}}, "/speed"},
      {Json{{"segments", Json::array({Json{{"speed", 1.0}}, Json{{"speed", -inf}}})}}, "/segments/1/speed"},
      {Json{{"a/b", nan}}, "/a~1b"},
  };
  for (const auto& c : cases) {
    auto pretty = toPrettyJson(c.value);
    ASSERT_FALSE(pretty);
    EXPECT_EQ(pretty.error().code, JsonError::Code::nonFiniteNumber);
    EXPECT_EQ(pretty.error().path, c.path);
    EXPECT_FALSE(toCompactJson(c.value));
  }
}

TEST(Json, PrettyOutputSortsKeys) {
  Json value = {{"zebra", 1}, {"alpha", Json{{"y", true}, {"b", "x"}}}};
  EXPECT_EQ(*toPrettyJson(value), "{\n  \"alpha\": {\n    \"b\": \"x\",\n    \"y\": true\n  },\n  \"zebra\": 1\n}");
}

TEST(Json, MalformedTextIsAnErrorNotAnException) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1}x"}) {
    auto parsed = parseJson(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, JsonError::Code::malformed);
  }
}
