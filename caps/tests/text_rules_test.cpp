// Text rules: find/copy edges, the two value rules, the integer check and the splice.
#include "caps/text_rules.h"

#include <array>

#include <gtest/gtest.h>

#include "caps/caps_error.h"

namespace caps {
namespace {

TEST(FindCopy, EdgeBehaviour) {
  EXPECT_EQ(Find("", "abc"), 0u);
  EXPECT_EQ(Find("a", ""), 0u);
  EXPECT_EQ(Find("bc", "abcbc"), 2u);
  EXPECT_EQ(Find("B", "abc"), 0u);  // case matters
  EXPECT_EQ(Find(std::string("\0b", 2), std::string("a\0b", 3)), 2u);

  EXPECT_EQ(Copy("abcdef", 0, 3), "abc");   // start below 1 counts as 1
  EXPECT_EQ(Copy("abcdef", -5, 2), "ab");
  EXPECT_EQ(Copy("abcdef", 5, 10), "ef");   // count cut at the end
  EXPECT_EQ(Copy("abcdef", 7, 1), "");      // start past the end
  EXPECT_EQ(Copy("abcdef", 2, -1), "");     // negative count
  EXPECT_EQ(Copy("abcdef", 6, 1), "f");
}

struct ValueRow {
  const char* name;
  std::string_view line;
  ValueAt expected;
};

TEST(ExtractTagValue, TakesWholeValueAfterOpeningTag) {
  const std::array<ValueRow, 10> rows = {{
      {"short value", "\t<T>25</T>", {4, "25"}},
      // Values longer than four bytes come through whole.
      {"five digits", "<T>12345</T>", {3, "12345"}},
      {"blanks stay in the value", "<T>  7</T>", {3, "  7"}},
      // Trailing blanks and tabs stay in the line, as in a skirmish block.
      {"trailing blanks and tabs left in the line", "<T> 7 \t </T>", {3, " 7"}},
      {"trailing blanks at the line's end", "<T>40  ", {3, "40"}},
      {"only blanks", "<T>  </T>", {3, ""}},
      // The opening tag, not the first '>', marks the start.
      {"comment before the tag", "<!-- a > b --><T>9</T>", {17, "9"}},
      {"value to the line's end", "<T>40", {3, "40"}},
      {"empty value", "<T></T>", {3, ""}},
      {"no tag: from the start", "12<x", {0, "12"}},
  }};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ExtractTagValue(row.line, "<T>"), row.expected);
  }
}

TEST(ExtractCountValue, TakesTextBetweenCommas) {
  const std::array<ValueRow, 7> rows = {{
      {"trailing comma", "2, 10,", {2, " 10"}},
      {"no trailing comma", "2, 10", {2, " 10"}},
      {"trailing blanks and tabs left in the line", "\t2, 10 \t", {3, " 10"}},
      {"blank before the trailing comma", "2, 10 ,", {2, " 10"}},
      {"five digits", "1,12345,", {2, "12345"}},
      {"no comma: whole line", "   8", {0, "   8"}},
      {"nothing after the comma", "3,", {2, ""}},
  }};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ExtractCountValue(row.line), row.expected);
  }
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
