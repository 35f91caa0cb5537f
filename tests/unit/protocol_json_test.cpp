// The shared JSON helper: writing order and emptiness, Go's reading rules.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/json.h"
#include "protocol/records_json.h"

namespace {

using protocol::Monitor;
namespace json = protocol::json;

// One field of every kind the helper knows.
struct Sample {
  std::string S;
  bool B = false;
  int64_t I = 0;
  uint32_t U = 0;
  double F = 0;
  std::vector<std::string> L;
  std::map<std::string, bool> M;
  std::vector<Monitor> R;
  std::string Raw;
  bool operator==(const Sample&) const = default;
};

template <class V>
void jsonMembers(V& v, Sample& s) {
  v.Member("s", s.S, json::Always);
  v.Member("b", s.B);
  v.Member("i", s.I);
  v.Member("u", s.U);
  v.Member("f", s.F);
  v.Member("l", s.L);
  v.Member("m", s.M);
  v.Member("r", s.R);
  v.Raw("raw", s.Raw);
}

Sample full() {
  return Sample{"text", true, -7, 4000000000u, 0.25, {"a", "b"}, {{"no", false}, {"yes", true}},
                {Monitor{1, -1920, 0, 1920, 1080, false, "DISPLAY2"}}, R"({"k":[1,2.50]})"};
}

TEST(JSONWrite, MembersInListOrderAndEmptyOnesLeftOut) {
  EXPECT_EQ(json::Encode(Sample{}), R"({"s":""})");
  EXPECT_EQ(json::Encode(full()),
            R"({"s":"text","b":true,"i":-7,"u":4000000000,"f":0.25,"l":["a","b"],)"
            R"("m":{"no":false,"yes":true},)"
            R"("r":[{"i":1,"x":-1920,"y":0,"w":1920,"h":1080,"name":"DISPLAY2"}],)"
            R"("raw":{"k":[1,2.50]}})");
}

TEST(JSONWrite, FloatsAsGoWritesThem) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.5, "0.5"}, {1, "1"}, {-2.5, "-2.5"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {1e-7, "1e-7"}, {0.000001, "0.000001"}, {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"}, {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json::Encode(c.v), c.want);
  }
}

TEST(JSONWrite, TextsEscapedIntoValidUTF8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")"},
      {"Größe €", "\"Größe €\""},
      {"\xff" "a\xc3", R"("\ufffda\ufffd")"},    // stray and truncated bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json::Encode(c.in), c.want);
    EXPECT_TRUE(json::Parse(c.want)) << "output must parse";
  }
}

TEST(JSONWrite, RawTextIsCompactedOrLeftOutWhenInvalid) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"{ \"a\" : [ 1 , 2.50 ],\n \"s\": \"x  y\" }", R"({"s":"","raw":{"a":[1,2.50],"s":"x  y"}})"},
      {"\"text\"", R"({"s":"","raw":"text"})"},
      {"{\"a\":", R"({"s":""})"},
      {"not json", R"({"s":""})"},
      {"", R"({"s":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Sample s;
    s.Raw = c.raw;
    EXPECT_EQ(json::Encode(s), c.want);
  }
}

TEST(JSONRead, RoundTripKeepsEveryField) {
  auto back = json::Decode<Sample>(json::Encode(full()));
  ASSERT_TRUE(back) << back.error().message();
  // Raw text comes back re-serialised: the same JSON value, not the same bytes.
  EXPECT_EQ(*json::Parse(back->Raw), *json::Parse(full().Raw));
  Sample want = full();
  want.Raw = back->Raw;
  EXPECT_EQ(*back, want);
}

// Each member's text is put into {"s":"x", <member>} and decoded.
TEST(JSONRead, TypesFollowGoRules) {
  struct Case {
    const char* member;
    bool ok;
  } cases[] = {
      {R"("i": 1)", true}, {R"("i": -9223372036854775808)", true},
      {R"("i": 9223372036854775807)", true}, {R"("i": 9223372036854775808)", false},
      {R"("i": 1.5)", false}, {R"("i": 1e3)", false}, {R"("i": 1.0)", false},
      {R"("i": "1")", false}, {R"("i": true)", false},
      {R"("u": 4294967295)", true}, {R"("u": 4294967296)", false}, {R"("u": -1)", false},
      {R"("f": 1)", true}, {R"("f": -1.5e-3)", true}, {R"("f": 18446744073709551616)", true},
      {R"("f": 1e400)", false}, {R"("f": "0.5")", false},
      {R"("s": 1)", false}, {R"("s": false)", false}, {R"("s": ["x"])", false},
      {R"("b": false)", true}, {R"("b": 0)", false}, {R"("b": "true")", false},
      {R"("l": [])", true}, {R"("l": ["a", null])", true}, {R"("l": "a")", false},
      {R"("l": [1])", false}, {R"("l": {})", false},
      {R"("m": {"a": true, "b": null})", true}, {R"("m": {"a": 1})", false}, {R"("m": [])", false},
      {R"("r": [{"i": 2, "w": 10}])", true}, {R"("r": [{"w": 1.5}])", false},
      {R"("r": [[]])", false}, {R"("r": {"i": 1})", false},
      {R"("raw": [1, "a", {"b": null}])", true},
      {R"("i": null, "u": null, "s": null, "l": null, "m": null, "r": null, "raw": null)", true},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"s":"x", )") + c.member + "}";
    SCOPED_TRACE(text);
    auto got = json::Decode<Sample>(text);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
  }
}

TEST(JSONRead, ValuesOfAcceptedMembers) {
  auto got = json::Decode<Sample>(
      R"({"S":"x","I":-3,"u":7,"f":2,"l":["a",null],"m":{"a":true,"b":null},"r":[{"i":2,"w":10}],)"
      R"("raw":[1, "a"],"unknown":{"deep":[1.5]}})");
  ASSERT_TRUE(got) << got.error().message();
  Sample want;
  want.S = "x";
  want.I = -3;
  want.U = 7;
  want.F = 2;
  want.L = {"a", ""};
  want.M = {{"a", true}, {"b", false}};
  want.R = {Monitor{2, 0, 0, 10, 0, false, ""}};
  want.Raw = R"([1,"a"])";
  EXPECT_EQ(*got, want);
}

TEST(JSONRead, NullLeavesFieldsEmpty) {
  auto got = json::Decode<Sample>(R"({"s":null,"b":null,"i":null,"l":null,"m":null,"raw":null})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Sample{});
}

TEST(JSONRead, NamesMatchExactCaseFirstThenAnyCase) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"S":"upper"})", "upper"},
      {R"({"s":"exact","S":"other"})", "exact"},
      {R"({"S":"other","s":"exact"})", "exact"},
      {R"({"S":"first","S":"last"})", "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = json::Decode<Sample>(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->S, c.want);
  }
  // Two keys that both differ in case: the later one counts, as in Go.
  auto got = json::Decode<Sample>(R"({"RAW":"first","Raw":"last"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Raw, R"("last")");
}

TEST(JSONRead, RecordNeedsOneObject) {
  for (const char* text : {"", "null", "[]", "\"s\"", "1", "{", R"({"s":"a"} {})", R"({"s":"a",})",
                           "{\"s\":\"\xff\"}", R"({"s":"a"} // note)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(json::Decode<Sample>(text));
  }
}

TEST(JSONRead, ErrorNamesTheMember) {
  auto got = json::Decode<Sample>(R"({"r":[{"i":0},{"w":1.5}]})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), R"(json: "r": [1]: "w": want int64, got number 1.5)");
}

TEST(JSONRead, PlainValuesTakeNullAsEmpty) {
  auto list = json::Decode<std::vector<std::string>>(R"(["C:\\a.txt","D:\\b"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"C:\\a.txt", "D:\\b"}));
  auto none = json::Decode<std::vector<std::string>>("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(json::Decode<std::vector<std::string>>(R"({"a":"b"})"));
}

}  // namespace
