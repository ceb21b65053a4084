// Text rules: the search, the two value rules, the integer check and the splice.
#include "caps/text_rules.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/tests/each_vector_set.h"

namespace caps {
namespace {

using testing::OnEveryVectorSet;

TEST(Contains, EdgeBehaviour) {
  OnEveryVectorSet([] {
    EXPECT_FALSE(Contains("abc", ""));
    EXPECT_FALSE(Contains("", "a"));
    EXPECT_TRUE(Contains("abcbc", "bc"));
    EXPECT_FALSE(Contains("abc", "B"));  // case matters
    EXPECT_TRUE(Contains(std::string("a\0b", 3), std::string("\0b", 2)));
  });
}

// The search one place at a time, byte by byte: where `needle` first stands in `text`, or its size.
std::size_t FindByteByByte(std::string_view text, std::string_view needle) {
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    std::size_t same = 0;
    while (same < needle.size() && text[at + same] == needle[same]) ++same;
    if (same == needle.size()) return at;
  }
  return text.size();
}

TEST(FindBytes, AgreesWithTheByteByByteSearchAtEveryPlace) {
  // The search takes 64, then 16 places at a time, then one last window that overlaps places
  // already tested: a needle at each place of texts around those sizes, a near miss (first and
  // last byte right, a middle one wrong) before it, and the first of two matches taken.
  OnEveryVectorSet([] {
    for (std::string_view needle : {std::string_view("<Unit_Cap>"), std::string_view("<"), std::string_view("ab"),
                                    std::string_view("\0\xff\0", 3)}) {
      for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 80u, 130u, 200u}) {
        for (std::size_t at = 0; at + needle.size() <= length; ++at) {
          std::string text(length, '.');
          text.replace(at, needle.size(), needle);
          if (needle.size() > 2 && at >= needle.size()) {
            std::string miss(needle);
            miss[1] = '#';
            text.replace(0, miss.size(), miss);
          }
          if (at + 2 * needle.size() <= length) text.replace(length - needle.size(), needle.size(), needle);
          SCOPED_TRACE(::testing::PrintToString(text));
          const char* const end = text.data() + text.size();
          ASSERT_EQ(FindBytes(text.data(), end, needle) - text.data(),
                    static_cast<std::ptrdiff_t>(FindByteByByte(text, needle)));
          text[at] = '#';  // the first match broken
          ASSERT_EQ(FindBytes(text.data(), end, needle) - text.data(),
                    static_cast<std::ptrdiff_t>(FindByteByByte(text, needle)));
        }
      }
    }
  });
}

// Where each rule finds a value: after the opening tag (a space cap line), or after the first
// comma (a line of a skirmish block).
TEST(ExtractValue, TakesTheValueWhereEachRuleFindsIt) {
  enum class Rule { kTag, kCount };
  const struct {
    Rule rule;
    const char* name;
    std::string_view line;
    ValueAt expected;
  } rows[] = {
      {Rule::kTag, "short value", "\t<T>25</T>", {4, "25"}},
      // Values longer than four bytes come through whole.
      {Rule::kTag, "five digits", "<T>12345</T>", {3, "12345"}},
      {Rule::kTag, "blanks stay in the value", "<T>  7</T>", {3, "  7"}},
      // Trailing blanks and tabs stay in the line, as in a skirmish block.
      {Rule::kTag, "trailing blanks and tabs left in the line", "<T> 7 \t </T>", {3, " 7"}},
      {Rule::kTag, "trailing blanks at the line's end", "<T>40  ", {3, "40"}},
      {Rule::kTag, "only blanks", "<T>  </T>", {3, ""}},
      // The opening tag, not the first '>', marks the start.
      {Rule::kTag, "comment before the tag", "<!-- a > b --><T>9</T>", {17, "9"}},
      {Rule::kTag, "value to the line's end", "<T>40", {3, "40"}},
      {Rule::kTag, "empty value", "<T></T>", {3, ""}},
      {Rule::kTag, "no tag: from the start", "12<x", {0, "12"}},
      {Rule::kCount, "trailing comma", "2, 10,", {2, " 10"}},
      {Rule::kCount, "no trailing comma", "2, 10", {2, " 10"}},
      {Rule::kCount, "trailing blanks and tabs left in the line", "\t2, 10 \t", {3, " 10"}},
      {Rule::kCount, "blank before the trailing comma", "2, 10 ,", {2, " 10"}},
      {Rule::kCount, "five digits", "1,12345,", {2, "12345"}},
      {Rule::kCount, "no comma: whole line", "   8", {0, "   8"}},
      {Rule::kCount, "nothing after the comma", "3,", {2, ""}},
  };
  OnEveryVectorSet([&] {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.rule == Rule::kTag ? ExtractTagValue(row.line, "<T>") : ExtractCountValue(row.line), row.expected);
    }
  });
}

TEST(IsIntegerText, Accepts) {
  const std::array<const char*, 14> rows = {
      "0", "42", "007", "  5", "-2147483648", "+2147483647", "$ff", "x1A", "X1a", "0x0",
      "0XFFFFFFFF", "-$FFFFFFFF", "+0x7f", " -12",
  };
  for (const char* text : rows) EXPECT_TRUE(IsIntegerText(text)) << '"' << text << '"';
}

TEST(IsIntegerText, Rejects) {
  const std::array<const char*, 17> rows = {
      "", "   ", "-", "+", "$", "0x", "5 ", "\t5", "1.5", "2147483648", "-2147483649",
      "0x100000000", "$fg", "12a", "--1", "+-1", "99999999999999999999999",
  };
  for (const char* text : rows) EXPECT_FALSE(IsIntegerText(text)) << '"' << text << '"';
}

TEST(SpliceValue, ReplacesAtRecordedOffsetOnly) {
  // The same text stands earlier in the line; only the recorded place changes.
  EXPECT_EQ(SpliceValue("<A>25</A><B>25</B>", {12, "25"}, "300"), "<A>25</A><B>300</B>");
  EXPECT_EQ(SpliceValue("<T>12345</T> x", {3, "12345"}, "50"), "<T>50</T> x");
  EXPECT_EQ(SpliceValue("2, 10,", {2, " 10"}, " 7"), "2, 7,");
  EXPECT_THROW(SpliceValue("<T>26</T>", {3, "25"}, "1"), CapsError);
  EXPECT_THROW(SpliceValue("<T>", {9, ""}, "1"), CapsError);
}

}  // namespace
}  // namespace caps
