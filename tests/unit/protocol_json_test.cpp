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
  v.Member("l", s.L, json::OmitEmpty, 3);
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
  EXPECT_EQ(*back, full());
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
      {R"("f": 1e400)", false}, {R"("f": -1e400)", false}, {R"("f": 1e-400)", true},
      {R"("f": "0.5")", false}, {R"("i": 1e400)", false}, {R"("u": 100000000000000000000000)", false},
      {R"("s": 1)", false}, {R"("s": false)", false}, {R"("s": ["x"])", false},
      {R"("b": false)", true}, {R"("b": 0)", false}, {R"("b": "true")", false},
      {R"("l": [])", true}, {R"("l": ["a", null])", true}, {R"("l": "a")", false},
      {R"("l": [1])", false}, {R"("l": {})", false},
      {R"("l": ["a", "b", "c"])", true}, {R"("l": ["a", "b", "c", "d"])", false},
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
  want.Raw = R"([1, "a"])";  // as received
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
                           R"({"s":"a"} // note)", "{\"s\":\"a\x01\"}", R"({"s":"\x"})", R"({"s":"\u12"})",
                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                           R"({"s":01})", R"({"s":-})", R"({"s":1.})", R"({"s":.5})", R"({"s":1e})", R"({"s":tru})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(json::Decode<Sample>(text));
  }
}

TEST(JSONRead, ErrorNamesTheMember) {
  auto got = json::Decode<Sample>(R"({"r":[{"i":0},{"w":1.5}]})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), R"(json: "r": [1]: "w": want int64, got a number)");
}

// A member may hold a secret; whatever arrived in its place stays out of
// the error, which ends up in a log.
TEST(JSONRead, ErrorsNeverRepeatTheValue) {
  for (const char* text : {R"({"s":918273645})", R"({"i":"918273645"})", R"({"b":918273645})",
                           R"({"m":{"918273645":1}})", R"({"m":{"a":918273645}})", R"({"r":[{"name":918273645}]})",
                           R"({"l":[918273645]})", R"({"u":-918273645})", R"({"f":918273645e999})"}) {
    SCOPED_TRACE(text);
    auto got = json::Decode<Sample>(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message().find("918273645"), std::string::npos) << got.error().message();
  }
}

// Numbers are read from their text: exactly, and raw members keep the bytes
// as they came, so nothing is rounded or turned into a non-JSON text.
TEST(JSONRead, NumbersExactAndRawBytesKept) {
  struct FloatCase {
    const char* text;
    double want;
  } floats[] = {
      {"6e46", 6e46}, {"0.1", 0.1}, {"-0", -0.0}, {"1e-400", 0.0}, {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308}, {"18446744073709551617", 18446744073709551617.0},
      {"0.30000000000000004", 0.30000000000000004},
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(c.text);
    auto got = json::Decode<Sample>(std::string(R"({"s":"","f":)") + c.text + "}");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->F, c.want);
  }
  for (const char* raw : {"1.0", "12345678901234567890123456789", "6e46", "1e400", "-0.0E+00",
                          R"({"a" : [1.0, 2.50, "x\u00e9"]})", R"("caf\u00e9")"}) {
    SCOPED_TRACE(raw);
    auto got = json::Decode<Sample>(std::string(R"({"s":"","raw":)") + raw + "}");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Raw, raw);
    std::string again = json::Encode(*got);
    EXPECT_TRUE(json::Parse(again)) << again;
    EXPECT_EQ(again.find("Infinity"), std::string::npos) << again;
  }
}

// Broken UTF-8 and lone surrogates become U+FFFD instead of failing the
// message; everything else about a string stays strict.
TEST(JSONRead, InvalidTextBecomesReplacementCharacters) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"\"a\xff" "b\"", "a\uFFFDb"},
      {"\"\xc3\"", "\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"\"\xf4\x90\x80\x80\"", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\"\xc0\xaf\"", "\uFFFD\uFFFD"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00x")", "\uFFFDx"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\u00e9\u20ac\/\b\f\n\r\t\"\\")", "\u00e9\u20ac/\b\f\n\r\t\"\\"},
      {"\"Gr\xc3\xb6\xc3\x9f" "e\"", "Gr\u00f6\u00dfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = json::Decode<Sample>(R"({"s":)" + c.text + "}");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->S, c.want);
  }
}

TEST(JSONRead, ListsBeyondTheirLimit) {
  const std::string text = R"({"s":"","l":["a","b","c","d",5]})";
  EXPECT_FALSE(json::Decode<Sample>(text)) << "a mistyped member, by default";
  auto cut = json::DecodeWith<Sample>(text, json::Overflow::Truncate,
                                      [](json::Reader& r, Sample& s) { jsonMembers(r, s); });
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->L, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(JSONRead, OnlyTheNamedMembersAreRead) {
  static constexpr std::string_view names[] = {"i", "raw"};
  auto got = json::DecodeWith<Sample>(R"({"s":5,"i":3,"l":{"bad":1},"raw":[1.0]})", json::Overflow::Fail,
                                      [](json::Reader& r, Sample& s) {
                                        r.Only(names);
                                        jsonMembers(r, s);
                                      });
  ASSERT_TRUE(got) << got.error().message();
  Sample want;
  want.I = 3;
  want.Raw = "[1.0]";
  EXPECT_EQ(*got, want);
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
