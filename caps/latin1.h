// Field texts are bytes; a window shows each byte as the Latin-1 letter of the same value, so
// every byte of a file can be shown, typed and given back unchanged.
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

}  // namespace caps
