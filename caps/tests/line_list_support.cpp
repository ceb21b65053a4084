// Line-list helpers for the tests and the fuzzer.
#include "caps/tests/line_list_support.h"

#include <utility>

#include "caps/file_io.h"

namespace caps {

// Compares, reads, edits, searches and writes line lists. All output takes one path, WriteTo: Join
// runs it into a string and WriteLines into a replaced file, so both give the same bytes. Equality
// compares counts first, so each index it passes to Get exists in both lists.
bool operator==(const LineList& a, const LineList& b) {
  if (a.Count() != b.Count()) return false;
  bool same = true;
  // The visit runs to the end; after the first mismatch, && skips the remaining Get calls.
  a.ForEach(0, a.Count(), [&](std::size_t index, std::string_view line) { same = same && line == b.Get(index); });
  return same;
}

}  // namespace caps

namespace caps::testing {

LineEdits Edits(std::initializer_list<std::pair<std::size_t, std::string_view>> edits) {
  LineEdits made;
  for (const auto& [index, text] : edits) made.Add(index, text);
  return made;
}

LineList ReadLines(const std::filesystem::path& path) {
  LineList list;
  list.Read(path);
  return list;
}

void ReplaceFile(const std::filesystem::path& path, const std::function<void(ByteSink&)>& produce) {
  // Both hooks do nothing, so the file's present content is never compared with an expected one.
  struct AnyBytes final : ReplaceCheck {
    void OnDisk(const std::filesystem::path&) const override {}
    void OfBytes(const std::filesystem::path&, std::string_view) const override {}
  };
  // Held until the function returns, so it covers the whole replacement.
  const SaveLock lock = LockForSave({path});
  SafeReplaceFile(path, produce, AnyBytes(), lock, {path});
}

void WriteTo(ByteSink& sink, const LineList& lines, const LineEdits& edits) {
  lines.WriteTo(sink, [&](const LineList::Rewrite& rewrite) {
    for (std::size_t k = 0; k < edits.size(); ++k) {
      // The old text is ignored. An empty edit leaves a bare break: {3, "DD"}, {4, ""} over five
      // lines ends in "DD\r\n\r\n".
      rewrite(edits[k].first, [&](std::string_view, ByteSink& out) { out.Write(edits[k].second); });
    }
  });
}

void WriteLines(const std::filesystem::path& path, const LineList& lines) {
  ReplaceFile(path, [&](ByteSink& sink) {
    WriteTo(sink, lines);
    sink.Flush();
  });
}

std::string Join(const LineList& lines, const LineEdits& edits) {
  struct StringSink : ByteSink {
    StringSink() : ByteSink(true) {}
    void WritePieces(const std::string_view* pieces, std::size_t count) override {
      for (std::size_t i = 0; i < count; ++i) bytes.append(pieces[i]);
    }
    std::string bytes;
  } sink;
  WriteTo(sink, lines, edits);
  sink.Flush();
  // A member is not moved implicitly on return; without std::move the string would be copied.
  return std::move(sink.bytes);
}

std::vector<std::size_t> LinesContaining(const LineList& lines, std::string_view needle) {
  std::vector<std::size_t> found;
  // A line with two matches is listed once.
  lines.ForEachContaining(needle, [&](std::size_t index, std::string_view) { found.push_back(index); });
  return found;
}

void ReplaceLine(LineList& lines, std::size_t index, std::string_view line) {
  LineEdits one;
  one.Add(index, line);
  lines.ReplaceLines(std::move(one));
}

}  // namespace caps::testing
