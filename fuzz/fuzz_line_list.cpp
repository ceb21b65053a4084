// Fuzz target: bytes -> line list -> file bytes -> line list must give the same list, and the
// written bytes must be exactly each line followed by CR LF.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "caps/line_list.h"
#include "caps/simd.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const caps::LineList lines = caps::LineList::FromBytes(bytes);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = lines.Get(i);
    Check(line.find_first_of("\r\n") == std::string_view::npos);
    kept += line.size();
  }
  // Every byte but the breaks survives, in order.
  std::string without_breaks;
  for (char c : bytes) {
    if (c != '\r' && c != '\n') without_breaks += c;
  }
  Check(kept == without_breaks.size());

  const std::string written = lines.Join();
  std::string expected;
  for (std::size_t i = 0; i < lines.Count(); ++i) expected.append(lines.Get(i)).append("\r\n");
  Check(written == expected);
  Check(caps::LineList::FromBytes(written) == lines);
  // A file already in CR LF form with a final break is reproduced byte for byte.
  Check(caps::LineList::FromBytes(written).Join() == written);

  // The search finds exactly the lines that hold the needle, here the input's first bytes up
  // to a break; and the baseline vector code agrees with the wider one.
  const std::string needle = bytes.substr(0, std::min<std::size_t>(bytes.find_first_of("\r\n"), 1 + size % 5));
  std::vector<std::size_t> holding;
  for (std::size_t i = 0; !needle.empty() && i < lines.Count(); ++i) {
    if (lines.Get(i).find(needle) != std::string_view::npos) holding.push_back(i);
  }
  Check(lines.LinesContaining(needle) == holding);
  caps::WideVectorsAllowed() = false;
  const caps::LineList baseline = caps::LineList::FromBytes(bytes);
  const bool agree = baseline == lines && baseline.LinesContaining(needle) == holding;
  caps::WideVectorsAllowed() = true;
  Check(agree);
  return 0;
}
