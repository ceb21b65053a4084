// Field texts are bytes; a window shows each byte as the Latin-1 letter of the same value, so
// every byte of a file can be shown, typed and given back unchanged. Printed, the bytes whose
// letters are control characters become escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace caps {

// Each byte as the letter of its value, in the front end's own characters (char16_t, wchar_t).
template <typename Char>
std::basic_string<Char> Latin1Letters(std::string_view bytes) {
  std::basic_string<Char> text(bytes.size(), Char{});
  for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<Char>(static_cast<unsigned char>(bytes[i]));
  return text;
}

// Each letter as the byte of its value; a letter no byte stands for becomes '?'.
template <typename Char>
std::string Latin1Bytes(std::basic_string_view<Char> text) {
  std::string bytes(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto letter = static_cast<std::uint32_t>(text[i]);
    bytes[i] = letter <= 0xFF ? static_cast<char>(letter) : '?';
  }
  return bytes;
}

// True for a byte whose Latin-1 letter is a control character (C0, DEL, C1): a terminal or a
// message box would act on it or show nothing.
constexpr bool IsControlByte(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte < 0xA0); }

// Appends `byte` as a C-style escape: \t, \n, \r, else \x and two hex digits.
inline void AppendEscape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  if (byte == '\t') {
    out += "\\t";
  } else if (byte == '\n') {
    out += "\\n";
  } else if (byte == '\r') {
    out += "\\r";
  } else {
    out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
  }
}

// Appends the Latin-1 letter of `byte` as UTF-8.
inline void AppendLatin1Utf8(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

}  // namespace caps
