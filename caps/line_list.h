// Files as byte-exact line lists: how a file becomes lines and lines become a file again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "caps/file_bytes.h"
#include "caps/file_stamp.h"

namespace caps {

class ByteSink;

// New texts for some lines of a list, by index in ascending order: a file image without
// copying the list. The texts share one buffer, so a save that rewrites every other faction's
// line costs little more than those lines' bytes.
class LineEdits {
 public:
  using Edit = std::pair<std::size_t, std::string_view>;

  // After every edit added so far, so the order stays ascending (ReplaceLines checks it).
  void Add(std::size_t index, std::string_view text);
  // The same with the text `make(texts)` appends to `texts`, made where it is kept.
  template <typename Make>
  void AddMade(std::size_t index, Make make) {
    const std::size_t at = texts_.size();
    make(texts_);
    Keep(index, at);
  }
  void Reserve(std::size_t edits, std::size_t bytes);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Edit operator[](std::size_t k) const {
    return {entries_[k].index, std::string_view(texts_).substr(entries_[k].at, entries_[k].size)};
  }
  // The position of the first edit of line `index` or a later one.
  std::size_t LowerBound(std::size_t index) const;

 private:
  // Records the text from `at` to the end of texts_ as line `index`'s.
  void Keep(std::size_t index, std::size_t at);

  struct Entry {
    std::size_t index;
    std::uint32_t at;  // in texts_, which an edit of a 1 GiB file cannot take past 4 GiB
    std::uint32_t size;
  };
  std::string texts_;
  std::vector<Entry> entries_;
};

// An ordered list of byte strings without their line breaks, indexed from 0.
// Read from a file, it keeps the file's bytes and where every 64th line starts, nothing per
// line: a line is found from the nearest mark, so memory follows the file's size, not its
// number of lines. Lines replaced or appended afterwards are kept apart.
class LineList {
 public:
  // Splits `bytes`: a line ends at CR LF, at a lone CR or at a lone LF; a final break adds no
  // empty line; NUL and every other byte are kept as they are.
  static LineList FromBytes(std::string_view bytes);

  // Replaces the list by the lines of the file, reusing this list's memory where no copy
  // shares it, and returns the stamp of the bytes read. Throws CapsError naming the path when
  // the file cannot be read; the list is then empty.
  FileStamp Read(const std::filesystem::path& path);

  std::size_t Count() const { return count_; }
  // The lines whose break, as read, is not CR LF (a lone CR or LF, or none after the last line),
  // and those appended: the lines a write gives another break than they had.
  std::size_t LinesWithoutCrLf() const;
  // Up to the first 64 bytes of the file read, line breaks included: enough to tell its text.
  std::string_view Head() const { return bytes_ ? bytes_->view().substr(0, 64) : std::string_view(); }
  // Throws CapsError for an index outside the list. A line got stays valid until the list is
  // next changed. Get moves a cursor kept in the list, so one list is not for two threads
  // at once, not even for reading.
  std::string_view Get(std::size_t index) const;
  // Replaces the line of each edit, in one walk. Throws CapsError, and replaces nothing, when
  // an edit lies outside the list or the edits are out of order.
  void ReplaceLines(LineEdits edits);
  void Append(std::string_view line);
  void Clear();

  // Calls `visit(index, line)` for each line in [from, to) in order: far cheaper than Get for
  // each of many lines in a row.
  template <typename Visit>
  void ForEach(std::size_t from, std::size_t to, Visit visit) const;

  // The first line at or after `from` that contains `needle`, which holds no line break. Far
  // faster than testing each line on a list fresh from a file, whose buffer is searched as one.
  std::optional<std::size_t> FirstLineContaining(std::string_view needle, std::size_t from = 0) const;
  // Calls `visit(index, line)` for each line that contains `needle`, in order, finding them
  // in one pass over a list fresh from a file.
  void ForEachContaining(std::string_view needle,
                         const std::function<void(std::size_t, std::string_view)>& visit) const;

  // Writes line `index` anew: `write(line, sink)` writes its new text, given its present one,
  // without the break.
  using Rewrite = std::function<void(std::size_t index,
                                     const std::function<void(std::string_view line, ByteSink& sink)>& write)>;
  // Every line followed by CR LF, the last one too; `rewrite_lines(rewrite)` calls `rewrite` for
  // each line to write anew, in ascending order. The new texts are made as they are written, not
  // held: a save that changes millions of short lines needs no copy of them.
  void WriteTo(ByteSink& sink, const std::function<void(const Rewrite& rewrite)>& rewrite_lines) const;

 private:
  // Where a line of the file read starts, found from the nearest mark at or before it or from
  // `near`, a line known to start at `near_at`, when that is closer.
  std::size_t StartOf(std::size_t index, std::size_t near = 0, std::size_t near_at = 0) const;
  // The line of the file read that starts at `start`, and where the next one starts.
  std::pair<std::string_view, std::size_t> LineAt(std::size_t start) const;
  // Writes every line followed by CR LF; `visit_changed(write_changed)` calls
  // `write_changed(index, own, put)` for each line that changes, in ascending order, where `own`
  // is the line's replaced or appended text (null for one as read) and `put(line)` writes the new
  // text given the line's present text.
  template <typename VisitChanged>
  void WriteChanged(ByteSink& sink, VisitChanged visit_changed) const;
  // The replaced or appended text of line `index`, if any.
  std::optional<std::string_view> Own(std::size_t index) const;

  // Never changed while shared; only a list that holds it alone reuses it for the next file.
  std::shared_ptr<FileBytes> bytes_;
  std::size_t read_ = 0;                 // lines of bytes_
  std::vector<std::size_t> marks_;       // where line 64 * k of bytes_ starts, for each k
  std::size_t count_ = 0;                // read_ and the lines appended
  // Every line of bytes_ ends with CR LF, the last one too.
  bool crlf_only_ = false;
  // Lines replaced or appended after reading, by index.
  LineEdits own_;
  // The line last found by Get and where it starts, so lines got in ascending order cost only
  // the bytes between them.
  mutable std::size_t last_line_ = 0;
  mutable std::size_t last_start_ = 0;
};

template <typename Visit>
void LineList::ForEach(std::size_t from, std::size_t to, Visit visit) const {
  to = std::min(to, count_);
  if (from >= to) return;
  std::size_t own = own_.LowerBound(from);
  std::size_t start = from < read_ ? StartOf(from) : 0;
  for (std::size_t index = from; index < to; ++index) {
    std::string_view line;
    if (index < read_) std::tie(line, start) = LineAt(start);
    if (own < own_.size() && own_[own].first == index) line = own_[own++].second;
    visit(index, line);
  }
}

}  // namespace caps
