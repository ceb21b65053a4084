// Byte-string rules that the load and the save are written in: the search, value extraction,
// the integer check and the splice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caps {

inline constexpr char kPlanetOpenTag[] = "<Max_Ground_Forces_On_Planet>";
inline constexpr char kPlanetCloseTag[] = "</Max_Ground_Forces_On_Planet>";
inline constexpr char kSpaceOpenTag[] = "<Space_Tactical_Unit_Cap>";
inline constexpr char kSpaceCloseTag[] = "</Space_Tactical_Unit_Cap>";
inline constexpr char kSkirmishOpenTag[] = "<Land_Skirmish_Unit_Cap_By_Player_Count>";
inline constexpr char kSkirmishCloseTag[] = "</Land_Skirmish_Unit_Cap_By_Player_Count>";

// The two tags that make a line a cap line when both stand on it; its value follows the first
// opening tag.
struct CapTags {
  std::string_view open;
  std::string_view close;
};
inline constexpr CapTags kPlanetTags{kPlanetOpenTag, kPlanetCloseTag};
inline constexpr CapTags kSpaceTags{kSpaceOpenTag, kSpaceCloseTag};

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

bool IsCapLine(std::string_view line, const CapTags& tags);

// What the load reads on one line of a data file, apart from a skirmish block's value: whether it
// is a cap line of `tags` and its value there, and whether it closes or opens a skirmish block.
// Lines that read alike leave the load in the same place for every line after them.
struct LineReading {
  bool cap_line = false;
  bool closes_block = false;
  bool opens_block = false;
  ValueAt cap;  // the value after the first opening tag; meant only on a cap line

  bool SameTags(const LineReading& other) const {
    return cap_line == other.cap_line && closes_block == other.closes_block && opens_block == other.opens_block;
  }
};
LineReading ReadLine(std::string_view line, const CapTags& tags);

// True when a file starting with `head` is UTF-16 or UTF-32 text, which a byte-wise edit would
// ruin: a byte-order mark of either, or (without one) its first 64 bytes, or all of it when
// shorter but at least 4, alternating NUL and non-NUL bytes in either order. A UTF-8 mark is
// 8-bit text like any other.
bool IsWideText(std::string_view head);

// The numbers a field takes: decimal within the signed 32-bit range, hexadecimal any 32-bit
// pattern (a sign negates it).
inline constexpr std::int64_t kLowestDecimal = -2147483648LL;
inline constexpr std::int64_t kHighestDecimal = 2147483647LL;
inline constexpr std::int64_t kHighestHex = 0xFFFFFFFFLL;

// The value of optional leading spaces, an optional sign and either decimal digits within the
// limits above or a "$", "x", "X", "0x", "0X" prefix with hex digits; nullopt for any other text.
std::optional<std::int64_t> IntegerValue(std::string_view text);

// True for the texts IntegerValue takes.
bool IsIntegerText(std::string_view text);

// `line` with the bytes of `recorded` at its recorded offset replaced by `new_text`.
// Throws CapsError when those bytes are not the recorded text.
std::string SpliceValue(std::string_view line, const ValueAt& recorded, std::string_view new_text);

}  // namespace caps
