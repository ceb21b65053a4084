// Line lists: byte-exact reading with the CR / LF / CR LF rules, writing with CR LF.
#include "caps/line_list.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <functional>

#include "caps/caps_error.h"
#include "caps/file_io.h"

namespace caps {

LineList::LineList(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) Append(std::string(line));
}

LineList::LineList(const LineList& other)
    : bytes_(other.bytes_), lines_(other.lines_), own_(other.own_) {
  // The copied strings live elsewhere than the originals the views point into.
  for (const auto& [index, line] : own_) lines_[index] = line;
}

LineList& LineList::operator=(const LineList& other) {
  if (this != &other) *this = LineList(other);
  return *this;
}

namespace {

// Offset of the first CR or LF at or after `pos`, or `size`: one pass for both bytes, sixteen
// at a time where SSE2 is there.
std::size_t NextBreak(const char* data, std::size_t pos, std::size_t size) {
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; pos + 16 <= size; pos += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] == '\r' || data[pos] == '\n') return pos;
  }
  return size;
}

}  // namespace

LineList LineList::FromBytes(std::string bytes) {
  LineList list;
  list.Split(std::move(bytes));
  return list;
}

void LineList::Read(const std::filesystem::path& path) {
  std::string reuse;
  if (bytes_ && bytes_.use_count() == 1) reuse = std::move(*bytes_);
  lines_.clear();  // keeps its capacity for the next file
  own_.clear();
  bytes_.reset();
  Split(ReadFileBytes(path, std::move(reuse)));
}

// Expects an empty list (lines_ may keep capacity from an earlier file).
void LineList::Split(std::string bytes) {
  bytes_ = std::make_shared<std::string>(std::move(bytes));
  const char* const data = bytes_->data();
  const std::size_t size = bytes_->size();
  const std::size_t expected = size / 32 + 16;  // typical XML lines; the vector grows past it if need be
  if (lines_.capacity() < expected) {
    lines_ = std::vector<std::string_view>();
    lines_.reserve(expected);
    AdviseLargeBuffer(lines_.data(), lines_.capacity() * sizeof(std::string_view));
  }
  for (std::size_t pos = 0; pos < size;) {
    const std::size_t end = NextBreak(data, pos, size);
    lines_.emplace_back(data + pos, end - pos);
    // CR LF is one break; any other CR or LF is a break of its own.
    pos = end + ((end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') ? 2 : 1);
  }
}

std::string_view LineList::Get(std::size_t index) const {
  if (index >= lines_.size()) {
    throw CapsError("line " + std::to_string(index) + " is outside a list of " +
                    std::to_string(lines_.size()) + " lines");
  }
  return lines_[index];
}

void LineList::Keep(std::size_t index, std::string line) {
  std::string& kept = own_[index];
  kept = std::move(line);
  lines_[index] = kept;
}

void LineList::Replace(std::size_t index, std::string line) {
  Get(index);  // range check first, so a bad index stores nothing
  Keep(index, std::move(line));
}

void LineList::Append(std::string line) {
  lines_.emplace_back();
  Keep(lines_.size() - 1, std::move(line));
}

void LineList::Clear() { *this = LineList(); }

std::vector<std::size_t> LineList::LinesContaining(std::string_view needle) const {
  std::vector<std::size_t> found;
  if (needle.empty() || needle.find_first_of("\r\n") != std::string_view::npos) return found;
  if (!own_.empty() || !bytes_) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(needle) != std::string_view::npos) found.push_back(i);
    }
    return found;
  }
  // The lines cover every byte of the buffer but the breaks, and the needle holds no break,
  // so each match lies inside exactly one line.
  const char* const begin = bytes_->data();
  const char* const end = begin + bytes_->size();
#ifdef __GLIBC__
  auto search = [&](const char* from) {
    const void* hit = ::memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size());
    return hit ? static_cast<const char*>(hit) : end;
  };
#else
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  auto search = [&](const char* from) { return std::search(from, end, searcher); };
#endif
  std::size_t line = 0;
  for (const char* at = begin; line < lines_.size();) {
    const char* const match = search(at);
    if (match == end) break;
    const char* const hit_end = match + needle.size();
    while (line < lines_.size() && lines_[line].data() + lines_[line].size() < hit_end) ++line;
    if (line == lines_.size()) break;
    found.push_back(line);
    // The rest of this line adds nothing: go on from the next one.
    at = lines_[line].data() + lines_[line].size();
    ++line;
  }
  return found;
}

void LineList::WriteTo(ByteSink& sink, const LineEdits& edits) const {
  // Untouched lines that stand in the buffer as read, each followed by CR LF there, go out as
  // one slice; a file saved with CR LF breaks is thus written in a few large writes.
  const char* run = nullptr;
  std::size_t run_size = 0;
  auto flush = [&] {
    if (run_size) sink.Write(std::string_view(run, run_size));
    run_size = 0;
  };
  const char* const buffer_end = bytes_ ? bytes_->data() + bytes_->size() : nullptr;
  auto edit = edits.begin();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    if (edit != edits.end() && edit->first == i) {
      line = edit->second;
      ++edit;
    } else if (bytes_ && !std::less<const char*>()(line.data(), bytes_->data()) &&
               !std::less<const char*>()(buffer_end, line.data()) &&
               static_cast<std::size_t>(buffer_end - line.data()) >= line.size() + 2 &&
               line.data()[line.size()] == '\r' && line.data()[line.size() + 1] == '\n') {
      if (run_size && run + run_size == line.data()) {
        run_size += line.size() + 2;
      } else {
        flush();
        run = line.data();
        run_size = line.size() + 2;
      }
      continue;
    }
    flush();
    sink.Write(line);
    sink.Write("\r\n");
  }
  flush();
}

std::string LineList::Join(const LineEdits& edits) const {
  struct StringSink : ByteSink {
    std::string bytes;
    void WriteRaw(const char* data, std::size_t size) override { bytes.append(data, size); }
  } sink;
  WriteTo(sink, edits);
  sink.Flush();
  return std::move(sink.bytes);
}

bool LineList::operator==(const LineList& other) const {
  if (lines_.size() != other.lines_.size()) return false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] != other.lines_[i]) return false;
  }
  return true;
}

LineList ReadLines(const std::filesystem::path& path) {
  LineList list;
  list.Read(path);
  return list;
}

void WriteLines(const std::filesystem::path& path, const LineList& lines, const LineEdits& edits) {
  SafeReplaceFile(path, [&](ByteSink& sink) { lines.WriteTo(sink, edits); });
}

}  // namespace caps
