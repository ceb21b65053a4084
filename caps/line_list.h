// Files as byte-exact line lists: how a file becomes lines and lines become a file again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace caps {

class ByteSink;
struct FileStamp;

// New texts for some lines of a list, by index in ascending order: a file image without
// copying the list.
using LineEdits = std::vector<std::pair<std::size_t, std::string>>;

// An ordered list of byte strings without their line breaks, indexed from 0.
// Lines read from a file are views into one shared buffer, so a large file costs little more
// than its bytes, and copying a list never copies the file.
class LineList {
 public:
  LineList() = default;
  LineList(std::initializer_list<std::string_view> lines);
  LineList(const LineList& other);
  LineList& operator=(const LineList& other);
  LineList(LineList&&) noexcept = default;
  LineList& operator=(LineList&&) noexcept = default;

  // Splits `bytes`: a line ends at CR LF, at a lone CR or at a lone LF; a final break adds no
  // empty line; NUL and every other byte are kept as they are.
  static LineList FromBytes(std::string bytes);

  // Replaces the list by the lines of the file, reusing this list's memory where no copy
  // shares it, and returns the stamp of the bytes read. Throws CapsError naming the path when
  // the file cannot be read; the list is then empty.
  FileStamp Read(const std::filesystem::path& path);

  std::size_t Count() const { return lines_.size(); }
  // Up to the first 64 bytes of the file read, line breaks included: enough to tell its text.
  std::string_view Head() const { return bytes_ ? std::string_view(*bytes_).substr(0, 64) : std::string_view(); }
  // Both throw CapsError for an index outside the list.
  std::string_view Get(std::size_t index) const;
  void Replace(std::size_t index, std::string line);
  // Replace for each edit, in one walk over the lines replaced before. Throws CapsError, and
  // replaces nothing, when an edit lies outside the list or the edits are out of order.
  void ReplaceLines(LineEdits edits);
  void Append(std::string line);
  void Clear();

  // The first line at or after `from` that contains `needle`, which holds no line break. Far
  // faster than testing each line on a list fresh from a file, whose buffer is searched as one.
  std::optional<std::size_t> FirstLineContaining(std::string_view needle, std::size_t from = 0) const;
  // Indexes of all lines that contain `needle`, in order.
  std::vector<std::size_t> LinesContaining(std::string_view needle) const;

  // Every line followed by CR LF, the last one too, with `edits` in place of their lines.
  void WriteTo(ByteSink& sink, const LineEdits& edits = {}) const;
  // The same bytes as WriteTo, in memory.
  std::string Join(const LineEdits& edits = {}) const;

  bool operator==(const LineList& other) const;

 private:
  void Keep(std::size_t index, std::string line);

  // Never changed while shared; only a list that holds it alone reuses it for the next file.
  std::shared_ptr<std::string> bytes_;
  std::vector<std::string_view> lines_;
  // Lines replaced or appended after reading, by index; lines_ views them. A node map keeps
  // each string in place, and a line replaced again frees its previous text; its order lets a
  // write visit only these lines. Empty exactly while every line is still a view into bytes_,
  // in order.
  std::map<std::size_t, std::string> own_;
  // Every line of bytes_ ends with CR LF, the last one too.
  bool crlf_only_ = false;
};

// Reads the whole file; throws CapsError naming the path when it cannot be opened or read.
LineList ReadLines(const std::filesystem::path& path);

// Replaces the file with the list's bytes, `edits` in place of their lines (see
// SafeReplaceFile, which also says what `expected` does) and returns the stamp of the bytes
// written; throws CapsError on failure.
FileStamp WriteLines(const std::filesystem::path& path, const LineList& lines, const LineEdits& edits = {},
                     const FileStamp* expected = nullptr);

}  // namespace caps
