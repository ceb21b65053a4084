// Byte-string rules: exact, case-sensitive, no character-set conversion.
#include "caps/text_rules.h"

#include "caps/caps_error.h"

namespace caps {

std::size_t Find(std::string_view needle, std::string_view text) {
  if (needle.empty() || text.empty()) return 0;
  const std::size_t at = text.find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string Copy(std::string_view text, std::int64_t start, std::int64_t count) {
  if (start < 1) start = 1;
  const auto size = static_cast<std::int64_t>(text.size());
  if (count < 0 || start > size) return {};
  const std::int64_t first = start - 1;
  const std::int64_t length = count < size - first ? count : size - first;
  return std::string(text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(length)));
}

ValueAt ExtractTagValue(std::string_view line, std::string_view open_tag) {
  const std::size_t tag = open_tag.empty() ? std::string_view::npos : line.find(open_tag);
  const std::size_t begin = tag == std::string_view::npos ? 0 : tag + open_tag.size();
  std::size_t end = line.find('<', begin);
  if (end == std::string_view::npos) end = line.size();
  return {begin, std::string(line.substr(begin, end - begin))};
}

ValueAt ExtractCountValue(std::string_view line) {
  const std::size_t comma = line.find(',');
  const std::size_t begin = comma == std::string_view::npos ? 0 : comma + 1;
  std::size_t end = line.find(',', begin);
  if (end == std::string_view::npos) end = line.size();
  // Trailing blanks stay in the line, not in the value, so " 10   " shows as " 10".
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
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

bool IsIntegerText(std::string_view text) {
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
  if (rest.empty()) return false;
  // Hex takes any 32-bit pattern (the sign negates it); decimal must fit the signed range.
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  std::uint64_t value = 0;
  for (char c : rest) {
    const int digit = HexDigit(c);
    if (digit < 0 || digit >= base) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > limit) return false;
  }
  return true;
}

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
