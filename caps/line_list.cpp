// Line lists: byte-exact reading with the CR / LF / CR LF rules, writing with CR LF.
#include "caps/line_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "caps/simd.h"
#ifdef CAPS_AVX2_PATH
#include <immintrin.h>
#endif

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/file_stamp.h"
#include "caps/text_rules.h"

namespace caps {

LineList::LineList(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) Append(std::string(line));
}

LineList::LineList(const LineList& other)
    : bytes_(other.bytes_), lines_(other.lines_), own_(other.own_), crlf_only_(other.crlf_only_) {
  // The copied strings live elsewhere than the originals the views point into.
  for (const auto& [index, line] : own_) lines_[index] = line;
}

LineList& LineList::operator=(const LineList& other) {
  if (this != &other) *this = LineList(other);
  return *this;
}

namespace {

// Bit i of `cr` / `lf` is set where byte i of the 64 at `data` is CR / LF.
struct BreakMasks {
  std::uint64_t cr;
  std::uint64_t lf;
};

BreakMasks Masks64(const char* data) {
  BreakMasks masks{0, 0};
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * part));
    masks.cr |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cr))))
                << (16 * part);
    masks.lf |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf))))
                << (16 * part);
  }
#else
  for (int i = 0; i < 64; ++i) {
    masks.cr |= static_cast<std::uint64_t>(data[i] == '\r') << i;
    masks.lf |= static_cast<std::uint64_t>(data[i] == '\n') << i;
  }
#endif
  return masks;
}

#ifdef CAPS_AVX2_PATH
__attribute__((target("avx2"))) inline BreakMasks Masks64Avx2(const char* data) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
  // No lambda here: it would not share this function's instruction set.
  const auto cr_low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr)));
  const auto cr_high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr)));
  const auto lf_low = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf)));
  const auto lf_high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf)));
  return {cr_low | std::uint64_t{cr_high} << 32, lf_low | std::uint64_t{lf_high} << 32};
}
#endif

using Lines = std::vector<std::string_view>;

// Where a split stands between pieces of a file.
struct SplitState {
  std::size_t next_block = 0;
  std::size_t line_start = 0;
  std::size_t other_breaks = 0;  // lone CRs and LFs
  std::uint64_t cr_before = 0;   // the byte before next_block is CR
};

void ReserveLines(Lines& lines, std::size_t file_size) {
  const std::size_t expected = file_size / 32 + 16;  // typical XML lines; the vector grows past it if need be
  if (lines.capacity() < expected) {
    lines = Lines();
    lines.reserve(expected);
    AdviseLargeBuffer(lines.data(), lines.capacity() * sizeof(std::string_view));
  }
}

// The lines that end in the block of 64 bytes at state.next_block, from its breaks as bit
// masks, so the work goes by line, not by byte. `data` is the whole file, of which the first
// `known` bytes are read.
CAPS_ALWAYS_INLINE void ScanBlock(Lines& lines, const char* data, BreakMasks masks, std::size_t known,
                                  SplitState& state) {
  // CR LF is one break, ended by its CR; any other CR or LF is a break of its own.
  const std::uint64_t lf_after_cr = masks.lf & ((masks.cr << 1) | state.cr_before);
  state.cr_before = masks.cr >> 63;
  for (std::uint64_t ends = (masks.cr | masks.lf) & ~lf_after_cr; ends != 0; ends &= ends - 1) {
    const std::size_t at = state.next_block + static_cast<std::size_t>(std::countr_zero(ends));
    const bool crlf = data[at] == '\r' && at + 1 < known && data[at + 1] == '\n';
    lines.emplace_back(data + state.line_start, at - state.line_start);
    state.line_start = at + 1 + crlf;
    state.other_breaks += !crlf;
  }
  state.next_block += 64;
}

// The blocks that lie wholly before the last known byte, so that a CR at a block's end can
// see whether LF follows.
void SplitBlocks(Lines& lines, const char* data, std::size_t known, SplitState& state) {
  while (state.next_block + 64 < known) ScanBlock(lines, data, Masks64(data + state.next_block), known, state);
}

#ifdef CAPS_AVX2_PATH
__attribute__((target("avx2"))) void SplitBlocksAvx2(Lines& lines, const char* data, std::size_t known,
                                                    SplitState& state) {
  while (state.next_block + 64 < known) ScanBlock(lines, data, Masks64Avx2(data + state.next_block), known, state);
}
#endif

void SplitBlocksFastest(Lines& lines, const char* data, std::size_t known, SplitState& state) {
#ifdef CAPS_AVX2_PATH
  if (HasAvx2()) {
    SplitBlocksAvx2(lines, data, known, state);
    return;
  }
#endif
  SplitBlocks(lines, data, known, state);
}

// The rest of the file, once all of it is read. True when every line ends with CR LF.
bool FinishSplit(Lines& lines, const std::string& bytes, SplitState& state) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  SplitBlocksFastest(lines, data, size, state);
  if (state.next_block + 64 <= size) ScanBlock(lines, data, Masks64(data + state.next_block), size, state);
  if (state.next_block < size) {
    // The rest, padded with bytes that are no break.
    char last[64] = {};
    std::memcpy(last, data + state.next_block, size - state.next_block);
    ScanBlock(lines, data, Masks64(last), size, state);
  }
  // A final break adds no empty line.
  if (state.line_start < size) lines.emplace_back(data + state.line_start, size - state.line_start);
  return state.line_start >= size && state.other_breaks == 0;
}

}  // namespace

LineList LineList::FromBytes(std::string bytes) {
  LineList list;
  list.bytes_ = std::make_shared<std::string>(std::move(bytes));
  SplitState state;
  ReserveLines(list.lines_, list.bytes_->size());
  list.crlf_only_ = FinishSplit(list.lines_, *list.bytes_, state);
  return list;
}

FileStamp LineList::Read(const std::filesystem::path& path) {
  std::string reuse;
  if (bytes_ && bytes_.use_count() == 1) reuse = std::move(*bytes_);
  lines_.clear();  // keeps its capacity for the next file
  own_.clear();
  crlf_only_ = false;
  bytes_.reset();
  // Lines are split as the pieces of the file come in, while their bytes are still in the
  // processor's cache.
  SplitState state;
  const char* split_in = nullptr;
  // From the top when the bytes are not where the split began: the first piece, a buffer that
  // moved to hold a file that grew while read, or a tiny file kept inside its string object.
  auto split_from = [&](const std::string& buffer) {
    if (buffer.data() == split_in) return;
    lines_.clear();
    state = {};
    split_in = buffer.data();
    ReserveLines(lines_, buffer.size());
  };
  // Hashed piece by piece too; bytes moved with the buffer are the same bytes.
  StampMaker stamp;
  std::size_t hashed = 0;
  std::string bytes = ReadFileBytes(path, std::move(reuse), [&](const std::string& buffer, std::size_t filled) {
    split_from(buffer);
    SplitBlocksFastest(lines_, split_in, filled, state);
    stamp.Add(std::string_view(buffer.data() + hashed, filled - hashed));
    hashed = filled;
  });
  stamp.Add(std::string_view(bytes).substr(hashed));
  bytes_ = std::make_shared<std::string>(std::move(bytes));
  split_from(*bytes_);
  crlf_only_ = FinishSplit(lines_, *bytes_, state);
  return stamp.Finish();
}

std::string_view LineList::Get(std::size_t index) const {
  if (index >= lines_.size()) {
    throw CapsError("line " + std::to_string(index) + " is outside a list of " +
                    std::to_string(lines_.size()) + " lines");
  }
  return lines_[index];
}

void LineList::Keep(std::size_t index, std::string line) {
  lines_[index] = own_.insert_or_assign(index, std::move(line)).first->second;
}

void LineList::Replace(std::size_t index, std::string line) {
  Get(index);  // range check first, so a bad index stores nothing
  Keep(index, std::move(line));
}

void LineList::ReplaceLines(LineEdits edits) {
  for (std::size_t i = 0; i < edits.size(); ++i) {
    Get(edits[i].first);
    if (i > 0 && edits[i - 1].first >= edits[i].first) throw CapsError("line edits out of order");
  }
  // Each edit's place is looked for first just after the previous one, where it usually is.
  auto kept = own_.begin();
  for (auto& [index, line] : edits) {
    kept = own_.insert_or_assign(kept, index, std::move(line));
    lines_[index] = kept->second;
    ++kept;
  }
}

void LineList::Append(std::string line) {
  lines_.emplace_back();
  Keep(lines_.size() - 1, std::move(line));
}

void LineList::Clear() { *this = LineList(); }

std::optional<std::size_t> LineList::FirstLineContaining(std::string_view needle, std::size_t from) const {
  if (needle.empty() || needle.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  if (!own_.empty() || !bytes_) {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(needle) != std::string_view::npos) return i;
    }
    return std::nullopt;
  }
  if (from >= lines_.size()) return std::nullopt;
  // The lines cover every byte of the buffer but the breaks, and the needle holds no break,
  // so a match lies inside exactly one line: the first one that ends at or after it.
  const char* const end = bytes_->data() + bytes_->size();
  const char* const match = FindBytes(lines_[from].data(), end, needle);
  if (match == end) return std::nullopt;
  const char* const match_end = match + needle.size();
  auto before_match = [&](std::size_t line) { return lines_[line].data() + lines_[line].size() < match_end; };
  // Galloping from `from`, as matches are often many lines apart, then halving: the line is in
  // [low, high], and `high` does not end before the match.
  std::size_t low = from;
  std::size_t step = 1;
  while (low + step < lines_.size() && before_match(low + step)) {
    low += step;
    step *= 2;
  }
  std::size_t high = std::min(low + step, lines_.size() - 1);
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (before_match(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::vector<std::size_t> LineList::LinesContaining(std::string_view needle) const {
  std::vector<std::size_t> found;
  for (auto line = FirstLineContaining(needle); line; line = FirstLineContaining(needle, *line + 1)) {
    found.push_back(*line);
  }
  return found;
}

void LineList::WriteTo(ByteSink& sink, const LineEdits& edits) const {
  std::size_t next = 0;  // the first line not yet written
  // Untouched lines are views into bytes_ as read. Those followed there by CR LF go out as
  // slices of it; in a file read with CR LF breaks only, all of them between two changed lines
  // are one slice, so only the changed lines need looking at.
  auto write_untouched_before = [&](std::size_t stop) {
    if (stop <= next) return;
    const char* slice = lines_[next].data();
    if (!crlf_only_) {
      const char* const buffer_end = bytes_->data() + bytes_->size();
      for (std::size_t i = next; i < stop; ++i) {
        const char* const after = lines_[i].data() + lines_[i].size();
        if (buffer_end - after >= 2 && after[0] == '\r' && after[1] == '\n') continue;
        sink.WriteKept(std::string_view(slice, static_cast<std::size_t>(after - slice)));
        sink.Write("\r\n");
        if (i + 1 == stop) return;
        slice = lines_[i + 1].data();
      }
    }
    const std::string_view last = lines_[stop - 1];
    sink.WriteKept(std::string_view(slice, static_cast<std::size_t>(last.data() + last.size() + 2 - slice)));
  };
  auto write_changed = [&](std::size_t index, std::string_view text) {
    write_untouched_before(index);
    sink.Write(text);
    sink.Write("\r\n");
    next = index + 1;
  };
  // The changed lines in order: the edits, and the lines replaced or appended before.
  auto edit = edits.begin();
  auto kept = own_.begin();
  while (edit != edits.end() || kept != own_.end()) {
    if (kept == own_.end() || (edit != edits.end() && edit->first <= kept->first)) {
      if (kept != own_.end() && kept->first == edit->first) ++kept;  // the edit stands in its place
      write_changed(edit->first, edit->second);
      ++edit;
    } else {
      write_changed(kept->first, kept->second);
      ++kept;
    }
  }
  write_untouched_before(lines_.size());
}

std::string LineList::Join(const LineEdits& edits) const {
  struct StringSink : ByteSink {
    StringSink() : ByteSink(true) {}
    void WritePieces(const std::string_view* pieces, std::size_t count) override {
      for (std::size_t i = 0; i < count; ++i) bytes.append(pieces[i]);
    }
    std::string bytes;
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

FileStamp WriteLines(const std::filesystem::path& path, const LineList& lines, const LineEdits& edits,
                     const FileStamp* expected) {
  FileStamp written;
  SafeReplaceFile(path, [&](ByteSink& sink) {
    StampMaker stamp;
    sink.Observe(&stamp);
    lines.WriteTo(sink, edits);
    sink.Flush();
    sink.Observe(nullptr);
    written = stamp.Finish();
  }, expected);
  return written;
}

}  // namespace caps
