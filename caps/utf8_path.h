// Paths as UTF-8 text and back. Reasons, messages and the command line's arguments are UTF-8 on
// every platform: a Windows path may hold letters the ANSI code page cannot show.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace caps {

inline std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Also turns UTF-8 text into the system's wide characters on Windows (`.native()`).
inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace caps
