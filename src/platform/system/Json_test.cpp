/*
 * Checks that text written by toCompactJson and toPrettyJson reads back through parseJson
 * unchanged, and that bad numbers, damaged text and deep nesting come back as typed errors. The
 * object parser that spreads work over threads is held to parseJson's own answer on the same text,
 * and the nesting check is held to a simple bracket counter written in the test. Random inputs use
 * fixed seeds, so a failing value turns up again on the next run. The tests share no state and can
 * run in any order.
 */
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
  // Clearing the eleven exponent bits leaves a subnormal or a zero, so no infinity or NaN can come
  // out. Multiplying by 1e3 lifts most of them to small normal numbers, none above about 2.3e-305,
  // whose shortest text needs many digits.
  for (int i = 0; i < 2000; ++i) values.push_back(std::bit_cast<double>(random() & ~(0x7FFull << 52)) * 1e3);
  for (double value : values) {
    auto text = toCompactJson(Json{{"v", value}});
    ASSERT_TRUE(text);
    auto back = parseJson(*text);
    ASSERT_TRUE(back);
    // Compared as bits because == takes -0.0 and 0.0 for equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*back)["v"].get<double>()), std::bit_cast<std::uint64_t>(value)) << *text;
  }
}

TEST(Json, FloatsUseTheirOwnShortestForm) {
  EXPECT_EQ(*toCompactJson(Json(jsonFloat(0.1f))), "0.1");
  EXPECT_EQ(*toCompactJson(Json(jsonFloat(1.5f))), "1.5");
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold; the literal is already 16777216 before
  // jsonFloat sees it. The ".0" keeps the number a float when it is read back.
  EXPECT_EQ(*toCompactJson(Json(jsonFloat(16777217.0f))), "16777216.0");
  // Widening must lose nothing: narrowing the double again has to give the very same float.
  EXPECT_EQ(static_cast<float>(jsonFloat(0.3f)), 0.3f);
}

TEST(Json, NonFiniteNumbersAreRefusedWithTheirPath) {
  struct Case {
    Json value;
    std::string path;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A bad number at the root reports "/", since an empty path from findNonFiniteNumber means that
  // all numbers are finite. Array steps count from zero, so the second segment is "/segments/1",
  // and a slash inside a key is written "~1" as JSON Pointer requires.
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
  // Covers empty input, text that stops early, a missing value, a broken literal and extra text
  // after a complete value.
  for (const char* text : {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1}x"}) {
    auto parsed = parseJson(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, JsonError::Code::malformed);
  }
}

TEST(Json, NestingBeyondTheBoundIsRefusedBeforeParsing) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The bound is inclusive: 128 levels pass and 129 are refused.
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, '[', ']')));
  // The last text hides its nesting behind an object key, and 100000 levels would overflow the
  // stack of a parser or destructor that recursed once per level.
  for (const std::string& text : {nested(kMaxJsonDepth + 1, '[', ']'), nested(6000, '[', ']'),
                                  "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"}) {
    auto parsed = parseJson(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, JsonError::Code::tooDeep);
    EXPECT_NE(parsed.error().message().find("deeper than"), std::string::npos);
  }
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  const std::string quoted = "{\"a\":\"\\\"" + std::string(5000, '[') + "\"}";
  auto parsed = parseJson(quoted);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The value is one unescaped quote followed by 5000 brackets, hence 5001. Had the escaped quote
  // ended the string, the brackets would have counted as nesting.
  EXPECT_EQ(parsed->at("a").get<std::string>().size(), 5001u);
  EXPECT_EQ(parseJson("[[[1]]]", 2).error().code, JsonError::Code::tooDeep);
}

TEST(Json, DepthIsCountedWithoutRecursion) {
  EXPECT_EQ(jsonDepth(Json(1)), 0u);
  // The longest chain is object, array, object, array. The innermost array is empty and still
  // counts as a level, while "c" reaches just 2.
  EXPECT_EQ(jsonDepth(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  Json deep = Json::array();
  for (int i = 0; i < 100; ++i) deep = Json::array({std::move(deep)});
  // The empty array is level one and each of the 100 wraps adds one.
  EXPECT_EQ(jsonDepth(deep), 101u);
}

TEST(Json, IntegersAreReadOnlyWhenTheyFit) {
  struct Case {
    const char* text;
    std::optional<int> asInt;
    std::optional<std::int64_t> asInt64;
  };
  // The cases sit on the edges of the ranges. 2147483648 is one above the largest int but fits 64
  // bits, and 9223372036854775808 is one above the largest int64. 9.2233720368547758e18 reads as
  // the double 2^63, which the exclusive upper bound turns away before a conversion that would be
  // undefined.
  const Case cases[] = {
      {"7", 7, 7},
      {"-3.0", -3, -3},
      {"2147483648", std::nullopt, 2147483648},
      {"1e10", std::nullopt, 10000000000},
      {"1e300", std::nullopt, std::nullopt},
      {"-1e19", std::nullopt, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"9.2233720368547758e18", std::nullopt, std::nullopt},
      {"0.5", std::nullopt, std::nullopt},
      {"\"7\"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.text);
    EXPECT_EQ(jsonInteger<int>(value), c.asInt) << c.text;
    EXPECT_EQ(jsonInteger<std::int64_t>(value), c.asInt64) << c.text;
  }
  EXPECT_EQ(jsonInteger<std::uint64_t>(Json::parse("-1")), std::nullopt);
  // This text reads as the double 2^64, one more than the largest uint64.
  EXPECT_EQ(jsonInteger<std::uint64_t>(Json::parse("1.8446744073709552e19")), std::nullopt);
  EXPECT_EQ(jsonInteger<std::uint16_t>(Json::parse("65536")), std::nullopt);
}

TEST(Json, AnObjectParsedMemberByMemberMatchesTheWholeParse) {
  std::string large = "{\"base\": {\"segments\": [";
  for (int i = 0; i < 300; ++i) large += (i ? "," : "") + std::string("{\"id\":\"S") + std::to_string(i) + "\",\"t\":" + std::to_string(i * 0.25) + "}";
  // Puts brackets and an escaped quote inside a string, a space before a colon and whitespace at
  // both joints, so a splitter that looks for member ends without tracking strings would cut in
  // the wrong place. The last number is the largest uint64.
  large += "]},\n  \"current\" : [\"]}\\\"{[\", {\"x\": [1, 2, {\"y\": null}]}],\"n\":-1.5e3, \"big\": 18446744073709551615}  \n";
  // Texts with a NUL byte are built with an explicit length, because a std::string made from a
  // bare literal would stop at the NUL and test something shorter.
  const std::string cases[] = {
      large,
      R"({"a":1,"b":[true,false],"c":{"d":"e"}})",
      R"({"a":1,"a":2,"b":3})",                                    // the last of a repeated key wins
      R"({"q\"uote":"}","caf\u00e9":"{","back\\slash":[]})",       // keys and values with escapes and brackets
      " \t\r\n{ \"a\" : [ ] , \"b\" : { } } \n",
      R"({"only":1})",
      R"({})",
      R"([1,2,3])",
      R"("text")",
      R"({"a":1,"b":2,})",
      R"({"a":1,"b":2}})",
      R"({"a":1,"b":2} x)",
      R"({"a":1 "b":2})",
      R"({"a" 1,"b":2})",
      R"({"a":,"b":2})",
      R"({"a":1 2,"b":2})",
      R"({"a":[1},"b":2})",
      R"({"a":1],"b":2})",
      R"({"a":"unterminated,"b":2})",
      R"({"bad\q":1,"b":2})",
      R"({a:1,"b":2})",
      "{\"a\":\"\x01\",\"b\":2}",
      "{\"a\":\"\xff\",\"b\":2}",
      R"({"a":1,"b":2)",
      R"({"a":1,"b":)",
      "{\"a\":1,\"b\":\"\\",
      "{\"a\":" + std::string(200, '[') + std::string(200, ']') + ",\"b\":1}",
      // Large members that are objects are parsed member by member as well.
      R"({"a":{"x":[1,2,3,4,5,6,7,8,9],"y":{"z":"}","w":{"v":[{}]}},"x":2},"b":1})",
      R"({"a":{"x":[1,2,3,4,5,6,7,8,9],"x":{"z":"]"},"y":[]},"b":{"c":{"d":1,"d":2}}})",
      R"({"a":{"x":[1,2,3,4,5,6,7,8,9],"y":{"z":tru}},"b":1})",
      R"({"a":{"x":[1,2,3,4,5,6,7,8,9],"y":{"z":1,}},"b":1})",
      R"({"a":{"x":[1,2,3,4,5,6,7,8,9],"y":{"\q":1}},"b":1})",
      // A NUL byte ends no text early: outside a string it is damage like any other.
      std::string("{\"a\":1\0,\"b\":2}", 14),
      std::string("{\"a\":1,\"b\":2}\0garbage", 21),
      std::string("{\"a\":\"x\0y\",\"b\":2}", 18),
      std::string("\0{\"a\":1,\"b\":2}", 14),
      large.substr(0, large.size() / 2) + std::string(1, '\0') + large.substr(large.size() / 2),
  };
  for (const auto& text : cases) {
    const auto whole = parseJson(text);
    if (text.find('\0') != std::string::npos) EXPECT_FALSE(whole) << "a NUL byte is refused: " << text;
    // One worker leaves everything to the calling thread, and eight are more than most of these
    // objects have members.
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
      const auto pieces = parseJsonObjectConcurrently(text, workers);
      ASSERT_EQ(pieces.has_value(), whole.has_value()) << text << " with " << workers;
      // On failure the codes are compared, while path and detail are left free to differ.
      if (whole) EXPECT_EQ(*pieces, *whole) << text << " with " << workers;
      else EXPECT_EQ(pieces.error().code, whole.error().code) << text << " with " << workers;
    }
  }
  const auto parsed = parseJsonObjectConcurrently(large, 2);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("base").at("segments").size(), 300u);
  EXPECT_EQ(parsed->at("current").at(0), "]}\"{[");
  // The object adds a level of its own: "a" holds three arrays, which makes four against a limit
  // of 3. Checking each member's text alone against 3 would let it through.
  EXPECT_EQ(parseJsonObjectConcurrently(R"({"a":[[[1]]],"b":1})", 2, 3).error().code, JsonError::Code::tooDeep);
}

// The depth pre-scan passes over eight bytes at a time; its verdict must match a plain count of
// brackets outside strings wherever strings, escapes and brackets fall against those words.
TEST(Json, TheDepthScanMatchesAPlainCountAtEveryAlignment) {
  // The reference count, one byte at a time. A closer at depth zero is ignored, because depth is
  // unsigned and would wrap to a huge value.
  auto plainCountExceeds = [](std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
      if (inString) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        if (++depth > maxDepth) return true;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
    return false;
  };
  const std::string cases[] = {
      "[[[\"]]]\"]]]",          "[\"\\\"[[[[\"]",         "[\"\\\\\"[[[[]]]]]",     "{\"a\":{\"b\":{\"c\":1}}}",
      "\"[[[[[[[[[[[[[[[[[[\"", "[[\x02\x02\x02\x02\x02[", "[[[;;;;;;;;;;;;[[[",    "[\"abc\\",
      "{\"k\":\"\\\\\\\"\"}[[",  "[1,2,[3,[4,[5]]]]",    "[\"\xc3\xa9[\",[[[",      "\\\"[[[[",
  };
  std::mt19937 random(99);
  // ';' and '\x02' share their low five bits with '[' and '"', so a scan that compares too few
  // bits of each byte would mistake one for the other.
  const char alphabet[] = {'[', ']', '{', '}', '"', '\\', 'a', ' ', ';', '\x02'};
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % std::size(alphabet)];
    texts.push_back(text);
  }
  for (const auto& base : texts) {
    for (std::size_t shift = 0; shift < 8; ++shift) {  // every place against the eight-byte words
      const std::string text = std::string(shift, ' ') + base;
      for (std::size_t maxDepth : {1u, 2u, 3u}) {
        const auto parsed = parseJson(text, maxDepth);
        // Most random texts are malformed too. Excess depth has to win over that error, and any
        // other outcome counts as not too deep.
        const bool tooDeep = !parsed && parsed.error().code == JsonError::Code::tooDeep;
        ASSERT_EQ(tooDeep, plainCountExceeds(text, maxDepth)) << '"' << text << "\" deeper than " << maxDepth;
      }
    }
  }
}
