// Byte-string rules: exact, case-sensitive, no character-set conversion.
#include "caps/text_rules.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "caps/caps_error.h"
#include "caps/simd.h"

namespace caps {

namespace {

#ifdef CAPS_AVX2_PATH
// The first of the candidate places (bit i: base + i) where the whole needle stands, or null.
// The candidates already hold its first and last byte.
CAPS_ALWAYS_INLINE const char* FirstMatch(const char* base, std::uint64_t candidates, std::string_view needle) {
  const std::size_t middle = needle.size() < 2 ? 0 : needle.size() - 2;
  for (; candidates != 0; candidates &= candidates - 1) {
    const char* const place = base + std::countr_zero(candidates);
    if (std::memcmp(place + 1, needle.data() + 1, middle) == 0) return place;
  }
  return nullptr;
}

// Candidates are the places where both the needle's first and last byte stand; in XML text
// they are few, so the search runs at about the speed of reading memory. 64 places are tested
// at a time and looked at one by one only when one of them is a candidate.
CAPS_TARGET_AVX2 const char* FindBytesAvx2(const char* from, const char* end, std::string_view needle) {
  const std::size_t last = needle.size() - 1;
  const char first_byte = needle.front();
  const char last_byte = needle.back();
  const char* at = from;
  for (; end - at >= static_cast<std::ptrdiff_t>(last + 64); at += 64) {
    const std::uint64_t candidates = Avx2Set::Both64(at, first_byte, at + last, last_byte);
    if (candidates == 0) continue;
    if (const char* const place = FirstMatch(at, candidates, needle)) return place;
  }
  for (; end - at >= static_cast<std::ptrdiff_t>(last + 16); at += 16) {
    if (const char* const place = FirstMatch(at, Avx2Set::Both16(at, first_byte, at + last, last_byte), needle)) {
      return place;
    }
  }
  if (end - from >= static_cast<std::ptrdiff_t>(last + 16)) {
    // The places left, in one last window that ends with the last place and overlaps places
    // already tested; a line is often only a little longer than the needle.
    const char* const window = end - last - 16;
    const auto tested = static_cast<unsigned>(at - window);
    const unsigned candidates = Avx2Set::Both16(window, first_byte, window + last, last_byte) >> tested << tested;
    const char* const place = FirstMatch(window, candidates, needle);
    return place ? place : end;
  }
  // Fewer places than one window.
  for (; end - at >= static_cast<std::ptrdiff_t>(needle.size()); ++at) {
    if (*at == first_byte && at[last] == last_byte) {
      if (const char* const place = FirstMatch(at, 1, needle)) return place;
    }
  }
  return end;
}
#endif

const char* PlainFindBytes(const char* from, const char* end, std::string_view needle) {
  const auto size = static_cast<std::size_t>(end - from);
#if defined(__GLIBC__)
  const void* const found = memmem(from, size, needle.data(), needle.size());
  return found ? static_cast<const char*>(found) : end;
#else
  // MinGW's C library has no memmem; the standard library's find steps from one first byte to
  // the next with memchr.
  const std::size_t found = std::string_view(from, size).find(needle);
  return found == std::string_view::npos ? end : from + found;
#endif
}

// One entry per kind of scan, in the order of VectorSet.
using FindKernel = const char* (*)(const char*, const char*, std::string_view);
const FindKernel kFindKernels[] = {
    PlainFindBytes,
#ifdef CAPS_AVX2_PATH
    FindBytesAvx2,
#endif
};

}  // namespace

const char* FindBytes(const char* from, const char* end, std::string_view needle) {
  return kFindKernels[static_cast<std::size_t>(ChosenVectorSet())](from, end, needle);
}

bool Contains(std::string_view text, std::string_view needle) {
  if (needle.empty() || text.empty()) return false;
  const char* const end = text.data() + text.size();
  return FindBytes(text.data(), end, needle) != end;
}

bool IsCapLine(std::string_view line, const CapTags& tags) {
  return Contains(line, tags.open) && Contains(line, tags.close);
}

LineReading ReadLine(std::string_view line, const CapTags& tags) {
  LineReading reading;
  reading.cap_line = IsCapLine(line, tags);
  if (reading.cap_line) reading.cap = ExtractTagValue(line, tags.open);
  reading.closes_block = Contains(line, kSkirmishCloseTag);
  reading.opens_block = Contains(line, kSkirmishOpenTag);
  return reading;
}

namespace {

// Trailing blanks and tabs stay in the line, not in the value, so " 10   " shows as " 10" and a
// value loaded and saved unchanged passes the integer check.
void TrimTrailingBlanks(std::string_view line, std::size_t begin, std::size_t& end) {
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
}

}  // namespace

ValueAt ExtractTagValue(std::string_view line, std::string_view open_tag) {
  const char* const end_of_line = line.data() + line.size();
  const char* const tag = open_tag.empty() ? end_of_line : FindBytes(line.data(), end_of_line, open_tag);
  const std::size_t begin = tag == end_of_line ? 0 : static_cast<std::size_t>(tag - line.data()) + open_tag.size();
  std::size_t end = line.find('<', begin);
  if (end == std::string_view::npos) end = line.size();
  TrimTrailingBlanks(line, begin, end);
  return {begin, std::string(line.substr(begin, end - begin))};
}

ValueAt ExtractCountValue(std::string_view line) {
  const std::size_t comma = line.find(',');
  const std::size_t begin = comma == std::string_view::npos ? 0 : comma + 1;
  std::size_t end = line.find(',', begin);
  if (end == std::string_view::npos) end = line.size();
  TrimTrailingBlanks(line, begin, end);
  return {begin, std::string(line.substr(begin, end - begin))};
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsWideText(std::string_view head) {
  for (std::string_view mark : {std::string_view("\xFF\xFE", 2), std::string_view("\xFE\xFF", 2),
                                std::string_view("\0\0\xFE\xFF", 4)}) {
    if (head.substr(0, mark.size()) == mark) return true;  // the UTF-16 LE mark starts the UTF-32 LE one
  }
  const std::string_view start = head.substr(0, 64);
  if (start.size() < 4) return false;
  auto alternates = [&](std::size_t nul_at) {
    for (std::size_t i = 0; i < start.size(); ++i) {
      if ((start[i] == '\0') != (i % 2 == nul_at)) return false;
    }
    return true;
  };
  return alternates(0) || alternates(1);
}

std::optional<std::int64_t> IntegerValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view rest = text.substr(i);
  int base = 10;
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(base == 16 ? kHighestHex : negative ? -kLowestDecimal : kHighestDecimal);
  std::uint64_t value = 0;
  for (char c : rest) {
    const int digit = HexDigit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  const auto magnitude = static_cast<std::int64_t>(value);
  return negative ? -magnitude : magnitude;
}

bool IsIntegerText(std::string_view text) { return IntegerValue(text).has_value(); }

std::string SpliceValue(std::string_view line, const ValueAt& recorded, std::string_view new_text) {
  if (recorded.offset > line.size() ||
      line.substr(recorded.offset, recorded.text.size()) != recorded.text) {
    throw CapsError("recorded value '" + recorded.text + "' no longer stands at offset " +
                    std::to_string(recorded.offset) + " of its line");
  }
  std::string result;
  result.reserve(line.size() - recorded.text.size() + new_text.size());
  result.append(line.substr(0, recorded.offset));
  result.append(new_text);
  result.append(line.substr(recorded.offset + recorded.text.size()));
  return result;
}

}  // namespace caps
