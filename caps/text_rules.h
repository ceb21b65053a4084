// Byte-string rules that the load and the save are written in: the search, value extraction,
// the integer check and the splice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace caps {

// Where `needle`, which must not be empty, first starts in [from, end); `end` when nowhere.
const char* FindBytes(const char* from, const char* end, std::string_view needle);

// True when `needle` occurs in `text`; an empty needle occurs nowhere.
bool Contains(std::string_view text, std::string_view needle);

// Where a value sits in its line, and the bytes it had there.
struct ValueAt {
  std::size_t offset = 0;
  std::string text;

  bool operator==(const ValueAt&) const = default;
};

// The value after the first `open_tag` in `line`, up to the next '<' or the line's end, less
// trailing blanks and tabs. Blanks before the digits belong to the value. Without the tag the
// value starts at offset 0.
ValueAt ExtractTagValue(std::string_view line, std::string_view open_tag);

// The value of a line inside a skirmish block: from after the first comma (or the line's
// start) to the next comma or the line's end, less trailing blanks and tabs.
ValueAt ExtractCountValue(std::string_view line);

// True when a file starting with `head` is UTF-16 or UTF-32 text, which a byte-wise edit would
// ruin: a byte-order mark of either, or (without one) its first 64 bytes, or all of it when
// shorter but at least 4, alternating NUL and non-NUL bytes in either order. A UTF-8 mark is
// 8-bit text like any other.
bool IsWideText(std::string_view head);

// True for optional leading spaces, an optional sign and either decimal digits within the
// signed 32-bit range or a "$", "x", "X", "0x", "0X" prefix with hex digits within 32 bits.
bool IsIntegerText(std::string_view text);

// `line` with the bytes of `recorded` at its recorded offset replaced by `new_text`.
// Throws CapsError when those bytes are not the recorded text.
std::string SpliceValue(std::string_view line, const ValueAt& recorded, std::string_view new_text);

}  // namespace caps
