// Line lists: the line-break rules, exact bytes both ways, index checks.
#include "caps/line_list.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/tests/each_vector_set.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

using testing::Edits;
using testing::Join;
using testing::LinesContaining;
using testing::OnEveryVectorSet;
using testing::ReadLines;
using testing::ReplaceLine;
using testing::WriteLines;
using testing::ReadBytes;
using testing::WriteBytes;

std::vector<std::string> Lines(const LineList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.Count(); ++i) out.emplace_back(list.Get(i));
  return out;
}

struct SplitRow {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineList, SplitsOnCrLfCrAndLf) {
  const std::vector<SplitRow> rows = {
      {"empty file", "", {}},
      {"CR LF with final break", "a\r\nbb\r\n", {"a", "bb"}},
      {"LF without final break", "a\nbb", {"a", "bb"}},
      {"LF then CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"blank lines kept", "\r\n\n\r\n", {"", "", ""}},
      {"final break adds no line", "x\n", {"x"}},
      // NUL is an ordinary byte.
      {"NUL kept", std::string("a\0b\r\n\0", 6), {std::string("a\0b", 3), std::string("\0", 1)}},
      {"high bytes kept", "\xe9\xff\r\n", {"\xe9\xff"}},
  };
  OnEveryVectorSet([&] {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Lines(LineList::FromBytes(row.bytes)), row.lines);
    }
  });
}

// The rules read one byte at a time, to hold the split of whole blocks against.
std::vector<std::string> SplitByteByByte(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') {
      line += bytes[i];
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A file of thousands of lines of every length and break, so a line is found from a mark many
// lines back, across blocks of 64 bytes and the plain scan's windows of 256: each line got
// alone, in order and backwards, each found by a search, and the marks agree with the byte rules.
TEST(LineList, FindsEveryLineOfALongFile) {
  const std::array<std::string, 4> breaks = {"\r\n", "\r", "\n", "\n\r"};
  std::string bytes;
  for (std::size_t i = 0; i < 5000; ++i) {
    bytes += std::string(i * 7 % 97 + (i % 9 == 0 ? 300 : 0), static_cast<char>('a' + i % 26));
    if (i % 11 == 0) bytes += "<mark>";
    bytes += breaks[i * 13 % breaks.size()];
  }
  const std::vector<std::string> expected = SplitByteByByte(bytes);
  OnEveryVectorSet([&] {
    const LineList list = LineList::FromBytes(bytes);
    ASSERT_EQ(list.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list.Get(i), expected[i]) << i;
    for (std::size_t i = expected.size(); i-- > 0;) ASSERT_EQ(list.Get(i), expected[i]) << i;
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].find("<mark>") != std::string::npos) marked.push_back(i);
    }
    EXPECT_EQ(LinesContaining(list, "<mark>"), marked);
    std::size_t visited = 0;
    list.ForEach(100, 4000, [&](std::size_t index, std::string_view line) {
      EXPECT_EQ(index, 100 + visited++);
      EXPECT_EQ(line, expected[index]);
    });
    EXPECT_EQ(visited, 3900u);
  });
}

TEST(LineList, SplitAgreesWithTheByteRulesAtEveryPlace) {
  // The vector split works on blocks of 64 bytes, the plain one on windows of 256: put breaks
  // astride and at either side of their edges, in files that end just before, at and after one.
  const std::array<std::string, 5> breaks = {"\r\n", "\r", "\n", "\n\r", "\r\r\n"};
  OnEveryVectorSet([&] {
    for (std::size_t length : {1u, 62u, 63u, 64u, 65u, 127u, 128u, 129u, 254u, 255u, 256u, 257u}) {
      for (std::size_t at = 0; at <= length; ++at) {
        for (const std::string& first : breaks) {
          for (const std::string& second : breaks) {
            std::string bytes(length, 'x');
            bytes.insert(at, first);
            bytes += second;
            SCOPED_TRACE(::testing::PrintToString(bytes));
            ASSERT_EQ(Lines(LineList::FromBytes(bytes)), SplitByteByByte(bytes));
            bytes.pop_back();  // and ending without that break, or inside it
            ASSERT_EQ(Lines(LineList::FromBytes(bytes)), SplitByteByByte(bytes));
          }
        }
      }
    }
  });
}

TEST(LineList, JoinWritesCrLfAfterEveryLine) {
  EXPECT_EQ(Join(LineList::FromBytes("a\nb")), "a\r\nb\r\n");
  EXPECT_EQ(Join(LineList::FromBytes("a\r\n\r\nb\r\n")), "a\r\n\r\nb\r\n");
  EXPECT_EQ(Join(LineList()), "");
  EXPECT_EQ(Join(LineList::FromBytes(std::string("\0\n", 2))), std::string("\0\r\n", 3));
}

// The lines whose break a write changes: every line Join ends differently from the bytes read.
TEST(LineList, CountsLinesWithoutCrLf) {
  const std::vector<std::pair<std::string, std::size_t>> rows = {
      {"", 0},         {"a\r\nb\r\n", 0}, {"a\r\nb", 1},  {"a\nb\n", 2},
      {"a\r\r\nb", 2},  {"\r\n\n\r\n", 1}, {"a\rb\r\n", 1},
  };
  for (const auto& [bytes, count] : rows) {
    EXPECT_EQ(LineList::FromBytes(bytes).LinesWithoutCrLf(), count) << ::testing::PrintToString(bytes);
  }
  LineList appended = LineList::FromBytes("a\r\n");
  appended.Append("b");
  EXPECT_EQ(appended.LinesWithoutCrLf(), 1u);
  appended = LineList::FromBytes("a\nb\r\n");
  appended.Append("c");
  EXPECT_EQ(appended.LinesWithoutCrLf(), 2u);
  EXPECT_EQ(LineList::FromBytes("a\nb").LinesWithoutCrLf(), 2u);
}

TEST(LineList, GetAndReplaceFailOutsideTheList) {
  LineList list = LineList::FromBytes("a\r\nb\r\n");
  EXPECT_THROW(list.Get(2), CapsError);
  EXPECT_THROW(ReplaceLine(list, 2, "x"), CapsError);
  ReplaceLine(list, 1, "c");
  list.Append("d");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "c", "d"}));
  // A copy is independent of later changes to the original.
  LineList copy = list;
  ReplaceLine(list, 0, "z");
  EXPECT_EQ(copy.Get(0), "a");
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(LineList, ReplaceLinesMatchesReplacingOneByOne) {
  LineList bulk = LineList::FromBytes("a\r\nb\r\nc\r\nd\r\ne\r\n");
  ReplaceLine(bulk, 1, "B");
  ReplaceLine(bulk, 4, "E");
  LineList single = bulk;
  const LineEdits edits = Edits({{0, "A"}, {1, "BB"}, {3, "D"}});
  bulk.ReplaceLines(edits);
  for (std::size_t k = 0; k < edits.size(); ++k) ReplaceLine(single, edits[k].first, edits[k].second);
  EXPECT_EQ(Lines(bulk), Lines(single));
  EXPECT_EQ(Join(bulk), "A\r\nBB\r\nc\r\nD\r\nE\r\n");
  // Outside the list or out of order: nothing changes.
  EXPECT_THROW(bulk.ReplaceLines(Edits({{2, "x"}, {5, "y"}})), CapsError);
  EXPECT_THROW(bulk.ReplaceLines(Edits({{3, "x"}, {2, "y"}})), CapsError);
  EXPECT_EQ(Lines(bulk), Lines(single));
}

TEST(LineList, LinesContainingFreshAndEditedLists) {
  // Matches at a line's start and end, two in one line, one across a break (which is none).
  OnEveryVectorSet([] {
    LineList list = LineList::FromBytes("<a>\r\nx<a><a>\n\r<a\r>\r\n<a>");
    EXPECT_EQ(LinesContaining(list, "<a>"), (std::vector<std::size_t>{0, 1, 5}));
    EXPECT_EQ(LinesContaining(list, "<a\r>"), std::vector<std::size_t>{});
    EXPECT_EQ(LinesContaining(list, "zz"), std::vector<std::size_t>{});
    ReplaceLine(list, 0, "none");
    ReplaceLine(list, 2, "<a>");
    EXPECT_EQ(LinesContaining(list, "<a>"), (std::vector<std::size_t>{1, 2, 5}));
  });
}

TEST(LineList, FirstLineContainingAtEveryPlace) {
  // The search takes 64, then 16 places at a time, then one last window: a needle at each
  // offset across such steps, with and without bytes after it, is found in its line; the same
  // bytes cut by a break are not.
  OnEveryVectorSet([] {
    for (std::string_view needle : {"Unit_Cap", "U", "Up"}) {
      for (std::size_t trail : {0u, 70u}) {
        for (std::size_t at = 0; at < 150; ++at) {
          std::string line(at, '.');
          line.append(needle).append(trail, '.');
          const LineList list = LineList::FromBytes("U_Cap\n" + line);
          EXPECT_EQ(list.FirstLineContaining(needle, 1), std::optional<std::size_t>(1)) << needle << " at " << at;
          EXPECT_EQ(list.FirstLineContaining(needle, 2), std::nullopt);
          std::string cut = line;
          cut.insert(at + 1, "\r\n");
          EXPECT_EQ(LinesContaining(LineList::FromBytes(cut), needle).size(), needle.size() == 1 ? 1u : 0u);
        }
      }
    }
  });
}

TEST(LineList, EditedImageKeepsEveryOtherLine) {
  // Mixed breaks: untouched lines still come out with CR LF, edited ones with their new text.
  const LineList list = LineList::FromBytes("a\r\nb\nc\rd\r\ne");
  EXPECT_EQ(Join(list), "a\r\nb\r\nc\r\nd\r\ne\r\n");
  const std::vector<std::pair<LineEdits, std::string>> rows = {
      {{}, "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      {Edits({{0, "A"}}), "A\r\nb\r\nc\r\nd\r\ne\r\n"},
      {Edits({{3, "DD"}, {4, ""}}), "a\r\nb\r\nc\r\nDD\r\n\r\n"},
      {Edits({{1, "B"}, {2, "C"}}), "a\r\nB\r\nC\r\nd\r\ne\r\n"},
  };
  for (const auto& [edits, expected] : rows) EXPECT_EQ(Join(list, edits), expected);
}

// Each line, or its edit, followed by CR LF, built line by line through Get.
std::string JoinLineByLine(const LineList& list, const LineEdits& edits) {
  std::string bytes;
  std::size_t edit = 0;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const bool edited = edit < edits.size() && edits[edit].first == i;
    bytes.append(edited ? edits[edit].second : list.Get(i)).append("\r\n");
    if (edited) ++edit;
  }
  return bytes;
}

TEST(LineList, WritesReplacedAndEditedLinesInPlace) {
  // Untouched lines go out as slices of the file between the changed lines: changes at the
  // ends, side by side, an edit over a replaced line, appended lines; in a file with only CR LF
  // breaks and in one with mixed breaks, whose LF and CR lines are written with CR LF.
  const std::vector<std::pair<std::vector<std::size_t>, LineEdits>> rows = {
      {{}, {}},
      {{}, Edits({{0, "E0"}, {5, "E5"}})},
      {{0, 5}, {}},
      {{1, 2}, Edits({{3, ""}})},
      {{2}, Edits({{2, "over"}, {3, "E3"}})},
      {{0, 1, 2, 3, 4, 5}, Edits({{1, "E1"}})},
  };
  OnEveryVectorSet([&] {
    for (const char* file : {"<a>\r\n\r\n  <b>1</b>\r\nc\r\n\r\n</a>\r\n", "<a>\n\r\n  <b>1</b>\rc\r\n\n</a>"}) {
      for (const auto& [replaced, edits] : rows) {
        for (bool append : {false, true}) {
          LineList list = LineList::FromBytes(file);
          for (std::size_t index : replaced) ReplaceLine(list, index, std::string(1, 'R').append(std::to_string(index)));
          if (append) list.Append("tail");
          SCOPED_TRACE(::testing::PrintToString(file) + ::testing::PrintToString(replaced) + (append ? " appended" : ""));
          EXPECT_EQ(Join(list, edits), JoinLineByLine(list, edits));
        }
      }
    }
  });
}

class LineFileTest : public testing::TempFolderTest {};

TEST_F(LineFileTest, CrLfFileRoundTripsByteForByte) {
  // Empty and tiny files too. And a file read in several pieces, with a break pair astride two
  // of them.
  std::string large;
  while (large.size() < (700u << 10)) large += "\t\t<Property>" + std::to_string(large.size()) + "</Property>\r\n";
  const std::string pieces = std::string((256 << 10) - 1, 'x') + "\r\n" + large;
  OnEveryVectorSet([&] {
    for (const std::string& bytes :
         {std::string("<?xml?>\r\n\t<A>1</A>\r\n\r\n</x>\r\n"), std::string(), std::string("x\r\n"), pieces}) {
      WriteBytes(root_ / "f.xml", bytes);
      const LineList lines = ReadLines(root_ / "f.xml");
      EXPECT_EQ(lines, LineList::FromBytes(bytes));
      WriteLines(root_ / "f.xml", lines);
      EXPECT_EQ(ReadBytes(root_ / "f.xml"), bytes);
    }
  });
}

TEST_F(LineFileTest, OneListReadsFilesOfEverySizeInTurn) {
  // The list reuses its memory for the next file where it can: from the heap for small files,
  // from the system for large ones, whole large pages with a last part that is not; larger,
  // smaller and empty files in turn, each read whole and nothing of the one before it kept.
  LineList list;
  for (const std::size_t size : {std::size_t{100}, std::size_t{300} << 10, std::size_t{5} << 20, std::size_t{(2 << 20) + 7},
                                 std::size_t{0}, std::size_t{(4 << 20) - 1}, std::size_t{3} << 19, std::size_t{1000}}) {
    std::string bytes;
    while (bytes.size() < size) bytes += "<L>" + std::to_string(bytes.size()) + "</L>\r\n";
    bytes.resize(size, 'x');
    WriteBytes(root_ / "f.xml", bytes);
    list.Read(root_ / "f.xml");
    SCOPED_TRACE(size);
    EXPECT_EQ(list, LineList::FromBytes(bytes));
    EXPECT_EQ(Join(list), Join(LineList::FromBytes(bytes)));
  }
}

TEST_F(LineFileTest, ReadFailsForMissingFileOrFolder) {
  std::filesystem::create_directories(root_ / "dir.xml");
  EXPECT_THROW(ReadLines(root_ / "missing.xml"), CapsError);
  EXPECT_THROW(ReadLines(root_ / "dir.xml"), CapsError);
}

}  // namespace
}  // namespace caps
