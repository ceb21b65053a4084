// Files as byte-exact line lists: how a file becomes lines and lines become a file again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace caps {

class ByteSink;

// An ordered list of byte strings without their line breaks, indexed from 0.
// Lines read from a file are views into one shared buffer, so a large file costs little more
// than its bytes, and copying a list never copies the file.
class LineList {
 public:
  LineList() = default;
  LineList(std::initializer_list<std::string_view> lines);

  // Splits `bytes`: a line ends at CR LF, at a lone CR or at a lone LF; a final break adds no
  // empty line; NUL and every other byte are kept as they are.
  static LineList FromBytes(std::string bytes);

  std::size_t Count() const { return lines_.size(); }
  // Both throw CapsError for an index outside the list.
  std::string_view Get(std::size_t index) const;
  void Replace(std::size_t index, std::string line);
  void Append(std::string line);
  void Clear();

  // Every line followed by CR LF, the last one too.
  void WriteTo(ByteSink& sink) const;
  std::string Join() const;

  bool operator==(const LineList& other) const;

 private:
  std::string_view Keep(std::string line);

  std::shared_ptr<const std::string> bytes_;
  std::vector<std::string_view> lines_;
  // Lines replaced or appended after reading; each has its own stable heap string.
  std::vector<std::shared_ptr<const std::string>> own_;
};

// Reads the whole file; throws CapsError naming the path when it cannot be opened or read.
LineList ReadLines(const std::filesystem::path& path);

// Replaces the file with the list's bytes (see SafeReplaceFile); throws CapsError on failure.
void WriteLines(const std::filesystem::path& path, const LineList& lines);

}  // namespace caps
