// Fuzz target: bytes -> line list must give exactly the lines of a byte-by-byte split, with the
// plain scans and every vector set; the list -> file bytes -> line list must give the same list, and the
// written bytes must be exactly each line followed by CR LF.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "caps/line_list.h"
#include "caps/simd.h"
#include "caps/tests/line_list_support.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The break rules one byte at a time: CR LF is one break, any other CR or LF one of its own;
// a final break adds no empty line.
std::vector<std::string_view> SplitByteByByte(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.push_back(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> expected = SplitByteByByte(bytes);
  // The search finds exactly the lines that hold the needle, here the input's first bytes up
  // to a break.
  const std::string needle = bytes.substr(0, std::min<std::size_t>(bytes.find_first_of("\r\n"), 1 + size % 5));
  std::vector<std::size_t> holding;
  for (std::size_t i = 0; !needle.empty() && i < expected.size(); ++i) {
    if (expected[i].find(needle) != std::string_view::npos) holding.push_back(i);
  }

  const caps::VectorSet chosen = caps::ChosenVectorSet();
  for (caps::VectorSet set : caps::AvailableVectorSets()) {
    caps::ChosenVectorSet() = set;
    const caps::LineList lines = caps::LineList::FromBytes(bytes);
    Check(lines.Count() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) Check(lines.Get(i) == expected[i]);
    // Backwards too: a line found from a mark rather than from the one before.
    for (std::size_t i = expected.size(); i-- > 0;) Check(lines.Get(i) == expected[i]);
    Check(caps::testing::LinesContaining(lines, needle) == holding);

    const std::string written = caps::testing::Join(lines);
    std::string joined;
    for (std::string_view line : expected) joined.append(line).append("\r\n");
    Check(written == joined);
    Check(caps::LineList::FromBytes(written) == lines);
    // A file already in CR LF form with a final break is reproduced byte for byte.
    Check(caps::testing::Join(caps::LineList::FromBytes(written)) == written);
  }
  caps::ChosenVectorSet() = chosen;
  return 0;
}
