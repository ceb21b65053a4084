// Platform file access for the line model: whole-file reads, name lookup without regard to
// case, and crash-safe replacement of a data file. Nothing platform-specific leaks past here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace caps {

// Buffered writer handed to SafeReplaceFile's producer; throws CapsError when a write fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Copies `bytes`.
  void Write(std::string_view bytes);
  // For bytes that stay valid and unchanged until the next Flush: a sink that gathers pieces
  // writes them from where they are, without copying them first.
  void WriteKept(std::string_view bytes);
  void Flush();

 protected:
  explicit ByteSink(bool gathers) : gathers_(gathers) {}
  // Writes all the pieces, in order. A sink that does not gather gets only pieces of its own
  // buffer, or one piece too large for it.
  virtual void WritePieces(const std::string_view* pieces, std::size_t count) = 0;

 private:
  struct Piece {
    const char* kept;  // null for bytes copied to buffer_, at `at`
    std::size_t at;
    std::size_t size;
  };
  const bool gathers_;
  std::string buffer_;
  std::vector<Piece> pieces_;
  std::vector<std::string_view> views_;
};

// Asks for large pages behind a large buffer that is about to be filled: far fewer page
// faults for a file of many megabytes. Only a hint; does nothing where not supported.
void AdviseLargeBuffer(const void* data, std::size_t size);

// Told the buffer and how many of its first bytes are read, after each piece of a read.
using ReadProgress = std::function<void(const std::string& buffer, std::size_t filled)>;

// The whole file as bytes; throws CapsError naming the path when it cannot be opened or read.
// The memory of `reuse` is used again when it is large enough. With `progress` the file is
// read in pieces of a few hundred kilobytes.
std::string ReadFileBytes(const std::filesystem::path& path, std::string reuse = {},
                          const ReadProgress& progress = {});

// `name` in `folder`: the exact name when it exists, else an entry whose name matches without
// regard to ASCII letter case (the first in name order), else `folder / name` as given.
std::filesystem::path FindEntryNoCase(const std::filesystem::path& folder, const std::string& name);

// Writes the producer's bytes to a temporary file beside the target (following a symlink to
// the file it names), flushes it and renames it over the target with the target's permission
// bits, so a failure part-way leaves the old file whole. Where no temporary file can be made
// the file is rewritten in place. Throws CapsError for any failed step, and for a target that
// is read-only: one the running user may not write, or whose owner-write bit (on Windows, its
// read-only attribute) is clear.
void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce);

}  // namespace caps
