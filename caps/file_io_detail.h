// What the POSIX and the Windows file access share: error texts and the whole-file read loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>

#include "caps/file_io.h"
#include "caps/file_stamp.h"

namespace caps::detail {

// A piece of a read that is handed on while it is still in the processor's cache.
inline constexpr std::size_t kReadPiece = 256 << 10;

// A buffer of kReadPiece bytes for reading a file piece by piece: taken from the system in one
// call, not filled with zeros first.
inline FileBytes PieceBuffer() {
  FileBytes buffer;
  buffer.Resize(kReadPiece);
  return buffer;
}

// UTF-8 on every platform: a Windows path may hold letters the ANSI code page cannot show.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::string Describe(const std::filesystem::path& path) {
  // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "'" + text + "'".
  std::string quoted(1, '\'');
  quoted.append(Utf8(path)).push_back('\'');
  return quoted;
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a whole file through `read_some` (bytes into a buffer, 0 at the end). The size is a
// hint only: a file that grows or shrinks while read is still read whole, unless it grows past
// kMaxDataFileBytes, when `too_large` is called (and must throw). The probe for more goes to a
// small buffer, so the usual file is never copied to grow it.
template <typename ReadSome, typename TooLarge>
FileBytes ReadWhole(FileBytes bytes, std::size_t size_hint, const ReadProgress& progress, ReadSome read_some,
                    TooLarge too_large) {
  // Memory reused for a file of the same size is written once, by the read.
  bytes.Resize(0);
  bytes.Reserve(size_hint);
  bytes.Resize(size_hint);
  std::size_t filled = 0;
  char probe[4096];
  const std::size_t piece = progress ? kReadPiece : bytes.size();
  while (true) {
    const bool full = filled == bytes.size();
    const std::size_t got = full ? read_some(probe, sizeof probe)
                                 : read_some(bytes.data() + filled, std::min(bytes.size() - filled, piece));
    if (got == 0) break;
    if (full) {
      if (bytes.size() + got > kMaxDataFileBytes) too_large();
      bytes.Append(std::string_view(probe, got));
      filled = bytes.size();
    } else {
      filled += got;
    }
    if (progress) progress(bytes.data(), filled);
  }
  bytes.Resize(filled);
  return bytes;
}

// The number of bytes `produce` writes, found without writing them anywhere.
std::uint64_t CountBytes(const std::function<void(ByteSink&)>& produce);

}  // namespace caps::detail
