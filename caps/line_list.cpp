// Line lists: byte-exact reading with the CR / LF / CR LF rules, writing with CR LF.
#include "caps/line_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/file_stamp.h"
#include "caps/simd.h"
#include "caps/text_rules.h"

namespace caps {

void LineEdits::Add(std::size_t index, std::string_view text) {
  AddMade(index, [&](std::string& texts) { texts.append(text); });
}

void LineEdits::Keep(std::size_t index, std::size_t at) {
  if (texts_.size() > UINT32_MAX) {
    texts_.resize(at);
    throw CapsError("line edits past 4 GiB");
  }
  entries_.push_back({index, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(texts_.size() - at)});
}

void LineEdits::Reserve(std::size_t edits, std::size_t bytes) {
  entries_.reserve(edits);
  texts_.reserve(bytes);
}

std::size_t LineEdits::LowerBound(std::size_t index) const {
  return static_cast<std::size_t>(
      std::partition_point(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.index < index; }) -
      entries_.begin());
}

namespace {

// One line in this many has its start recorded: 8 bytes per 64 lines, and finding any line
// looks at no more than 63 others.
constexpr std::size_t kMarkEvery = 64;

// Where a split stands between pieces of a file.
struct SplitState {
  std::size_t next_block = 0;    // the next block to scan; for the plain split, the next byte
  std::size_t line_start = 0;
  std::size_t lines = 0;         // ended so far
  std::size_t other_breaks = 0;  // lone CRs and LFs
  std::uint64_t cr_before = 0;   // the byte before next_block is CR
};

using Marks = std::vector<std::size_t>;

void ReserveMarks(Marks& marks, std::size_t file_size) {
  const std::size_t expected = file_size / (32 * kMarkEvery) + 16;  // typical XML lines; grows past it if need be
  if (marks.capacity() < expected) marks.reserve(expected);
}

#ifdef CAPS_AVX2_PATH
// The AVX2 loops. Each function the table below names is compiled for AVX2 as a whole, with the
// helpers and comparisons inlined into it.

// Bit i of `cr` / `lf` is set where byte i of the 64 at `data` is CR / LF.
struct BreakMasks {
  std::uint64_t cr;
  std::uint64_t lf;
};

CAPS_ALWAYS_INLINE BreakMasks Masks64(const char* data) {
  return {Avx2Set::Equal64(data, '\r'), Avx2Set::Equal64(data, '\n')};
}

// Where in the 64 bytes a line break starts: CR LF is one break, started by its CR; any other
// CR or LF is a break of its own. `cr_before` says whether the byte before them is CR, and is
// moved on to the last of them.
CAPS_ALWAYS_INLINE std::uint64_t BreakStarts(BreakMasks masks, std::uint64_t& cr_before) {
  const std::uint64_t lf_after_cr = masks.lf & ((masks.cr << 1) | cr_before);
  cr_before = masks.cr >> 63;
  return (masks.cr | masks.lf) & ~lf_after_cr;
}

// The masks of the last `size` (fewer than 64) bytes at `data`, padded with bytes that are no
// break.
CAPS_ALWAYS_INLINE BreakMasks TailMasks(const char* data, std::size_t size) {
  char last[64] = {};
  std::memcpy(last, data, size);
  return Masks64(last);
}

// The lines that end in the block of 64 bytes at state.next_block, from its breaks as bit
// masks: the work goes by block, counting bits, and looks for a line's end only every 64th
// line, where a mark is due. `data` is the whole file, of which the first `known` bytes are read.
CAPS_ALWAYS_INLINE void ScanBlock(Marks& marks, const char* data, BreakMasks masks, std::size_t known,
                                  SplitState& state) {
  const std::uint64_t ends = BreakStarts(masks, state.cr_before);
  const std::size_t block = state.next_block;
  state.next_block += 64;
  if (ends == 0) return;
  // The CRs followed by LF: the last byte's LF is the next block's first.
  std::uint64_t lf_next = masks.lf >> 1;
  if (block + 64 < known && data[block + 64] == '\n') lf_next |= std::uint64_t{1} << 63;
  const std::uint64_t crlf = masks.cr & lf_next;
  state.other_breaks += static_cast<std::size_t>(std::popcount(ends & ~crlf));
  // Where the line after the break at `bit` starts.
  auto after = [&](int bit) { return block + static_cast<std::size_t>(bit) + 1 + ((crlf >> bit) & 1); };
  auto count = static_cast<std::size_t>(std::popcount(ends));
  // The break that completes the current run of kMarkEvery lines, counted from 1.
  std::size_t due = kMarkEvery - state.lines % kMarkEvery;
  state.lines += count;
  for (std::uint64_t rest = ends; due <= count; due = kMarkEvery) {
    for (std::size_t k = 1; k < due; ++k) rest &= rest - 1;
    marks.push_back(after(std::countr_zero(rest)));
    rest &= rest - 1;
    count -= due;
  }
  state.line_start = after(63 - std::countl_zero(ends));
}

// The blocks of the first `known` bytes of `data` not split yet: those that lie wholly before
// the last known byte, so that a CR at a block's end can see whether LF follows, or with
// `whole` (all of the file is known) every one, the last part block too.
CAPS_TARGET_AVX2 void SplitBlocks(Marks& marks, const char* data, std::size_t known, SplitState& state, bool whole) {
  while (state.next_block + 64 < known) ScanBlock(marks, data, Masks64(data + state.next_block), known, state);
  if (!whole) return;
  if (state.next_block + 64 <= known) ScanBlock(marks, data, Masks64(data + state.next_block), known, state);
  if (state.next_block < known) {
    ScanBlock(marks, data, TailMasks(data + state.next_block, known - state.next_block), known, state);
  }
}

// Where the line `count` lines after the one starting at `start` starts, in `data` of `size`
// bytes (`size` when the text ends first). 64 bytes at a time, so skipping many lines costs
// about as much as reading them once.
CAPS_TARGET_AVX2 std::size_t SkipLines(const char* data, std::size_t size, std::size_t start, std::size_t count) {
  std::uint64_t cr_before = 0;  // a line never starts with the LF of a CR LF pair
  for (std::size_t at = start; count > 0 && at < size; at += 64) {
    const BreakMasks masks = size - at >= 64 ? Masks64(data + at) : TailMasks(data + at, size - at);
    std::uint64_t ends = BreakStarts(masks, cr_before);
    const auto found = static_cast<std::size_t>(std::popcount(ends));
    if (found < count) {
      count -= found;
      continue;
    }
    for (; count > 1; --count) ends &= ends - 1;
    const std::size_t end = at + static_cast<std::size_t>(std::countr_zero(ends));
    return end + 1 + (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n');
  }
  return size;  // the text ended first
}

// The number of line breaks that start in [from, to), where `from` starts a line and `to`
// does not fall inside a CR LF pair.
CAPS_TARGET_AVX2 std::size_t BreaksBetween(const char* from, const char* to) {
  std::size_t breaks = 0;
  std::uint64_t cr_before = 0;
  const char* at = from;
  for (; to - at >= 64; at += 64) {
    breaks += static_cast<std::size_t>(std::popcount(BreakStarts(Masks64(at), cr_before)));
  }
  if (at < to) {
    const BreakMasks masks = TailMasks(at, static_cast<std::size_t>(to - at));
    breaks += static_cast<std::size_t>(std::popcount(BreakStarts(masks, cr_before)));
  }
  return breaks;
}

// The first CR or LF in [from, end), or end. Lines are short, so 16 bytes at a time.
CAPS_TARGET_AVX2 const char* NextBreak(const char* from, const char* end) {
  const char* at = from;
  for (; end - at >= 16; at += 16) {
    const unsigned hits = Avx2Set::Either16(at, '\r', '\n');
    if (hits != 0) return at + std::countr_zero(hits);
  }
  for (; at < end; ++at) {
    if (*at == '\r' || *at == '\n') return at;
  }
  return end;
}
#endif

// The plain scans, for processors without AVX2 and as the rule the AVX2 loops are tested
// against. The first CR or LF in [from, end), or end: memchr looks for one byte at memory speed,
// so LF is sought first, then CR before it, a window at a time, so a file whose lines all end
// with the other byte is not read to its end per line.
const char* PlainNextBreak(const char* from, const char* end) {
  constexpr std::ptrdiff_t kWindow = 256;
  for (const char* at = from; at < end; at += kWindow) {
    const auto size = static_cast<std::size_t>(std::min(kWindow, end - at));
    const auto* const lf = static_cast<const char*>(std::memchr(at, '\n', size));
    const std::size_t before_lf = lf ? static_cast<std::size_t>(lf - at) : size;
    if (const void* const cr = std::memchr(at, '\r', before_lf)) return static_cast<const char*>(cr);
    if (lf) return lf;
  }
  return end;
}

// Where the line after the break at `stop` starts: CR LF is one break, any other CR or LF one
// of its own.
const char* AfterBreak(const char* stop, const char* end) {
  return stop + 1 + (stop[0] == '\r' && stop + 1 < end && stop[1] == '\n');
}

void PlainSplit(Marks& marks, const char* data, std::size_t known, SplitState& state, bool whole) {
  const char* const end = data + known;
  for (;;) {
    const char* const stop = PlainNextBreak(data + state.next_block, end);
    // Without `whole`, a CR at the last known byte waits, as LF may follow it.
    if (stop == end || (!whole && stop + 1 == end && *stop == '\r')) {
      state.next_block = static_cast<std::size_t>(stop - data);
      return;
    }
    const char* const after = AfterBreak(stop, end);
    state.other_breaks += after == stop + 1;
    state.line_start = state.next_block = static_cast<std::size_t>(after - data);
    if (++state.lines % kMarkEvery == 0) marks.push_back(state.line_start);
  }
}

std::size_t PlainSkipLines(const char* data, std::size_t size, std::size_t start, std::size_t count) {
  const char* const end = data + size;
  const char* at = data + start;
  for (; count > 0 && at < end; --count) {
    const char* const stop = PlainNextBreak(at, end);
    at = stop == end ? end : AfterBreak(stop, end);
  }
  return static_cast<std::size_t>(at - data);
}

std::size_t PlainBreaksBetween(const char* from, const char* to) {
  std::size_t breaks = 0;
  for (const char* at = PlainNextBreak(from, to); at != to; at = PlainNextBreak(AfterBreak(at, to), to)) ++breaks;
  return breaks;
}

// The loops above for each kind of scan, so the chosen one is looked up once per call.
struct LineKernels {
  void (*split_blocks)(Marks&, const char*, std::size_t, SplitState&, bool);
  std::size_t (*skip_lines)(const char*, std::size_t, std::size_t, std::size_t);
  std::size_t (*breaks_between)(const char*, const char*);
  const char* (*next_break)(const char*, const char*);
};

const LineKernels kLineKernels[] = {
    {PlainSplit, PlainSkipLines, PlainBreaksBetween, PlainNextBreak},
#ifdef CAPS_AVX2_PATH
    {SplitBlocks, SkipLines, BreaksBetween, NextBreak},
#endif
};

const LineKernels& Kernels() { return kLineKernels[static_cast<std::size_t>(ChosenVectorSet())]; }

// The rest of the file, once all of it is read: the number of lines, and whether every line
// ends with CR LF.
std::pair<std::size_t, bool> FinishSplit(Marks& marks, const FileBytes& bytes, SplitState& state) {
  const std::size_t size = bytes.size();
  Kernels().split_blocks(marks, bytes.data(), size, state, true);
  // A final break adds no empty line.
  const bool unended = state.line_start < size;
  return {state.lines + unended, !unended && state.other_breaks == 0};
}

// Calls `visit(index, text)` for the lines of `own` and of `edits` in line order; where both
// have a line, the edit's text stands in place of the own one.
template <typename Visit>
void VisitMerged(const LineEdits& own, const LineEdits& edits, Visit visit) {
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < own.size() || b < edits.size()) {
    if (a == own.size() || (b < edits.size() && edits[b].first <= own[a].first)) {
      if (a < own.size() && own[a].first == edits[b].first) ++a;
      visit(edits[b].first, edits[b].second);
      ++b;
    } else {
      visit(own[a].first, own[a].second);
      ++a;
    }
  }
}

}  // namespace

LineList LineList::FromBytes(std::string_view bytes) {
  LineList list;
  list.bytes_ = std::make_shared<FileBytes>(bytes);
  SplitState state;
  ReserveMarks(list.marks_, list.bytes_->size());
  std::tie(list.read_, list.crlf_only_) = FinishSplit(list.marks_, *list.bytes_, state);
  list.count_ = list.read_;
  return list;
}

FileStamp LineList::Read(const std::filesystem::path& path) {
  FileBytes reuse;
  if (bytes_ && bytes_.use_count() == 1) reuse = std::move(*bytes_);
  Marks marks = std::move(marks_);
  *this = LineList();  // the Get cursor too
  // Lines are split as the pieces of the file come in, while their bytes are still in the
  // processor's cache.
  SplitState state;
  const char* split_in = nullptr;
  // From the top when the bytes are not where the split began: the first piece, or a buffer
  // that moved to hold a file that grew while read.
  auto split_from = [&](const char* data, std::size_t size) {
    if (data == split_in) return;
    marks.clear();  // keeps its capacity for the next file
    state = {};
    split_in = data;
    ReserveMarks(marks, size);
  };
  // Hashed piece by piece too; bytes moved with the buffer are the same bytes.
  StampMaker stamp;
  std::size_t hashed = 0;
  FileBytes bytes = ReadFileBytes(path, std::move(reuse), [&](const char* data, std::size_t filled) {
    split_from(data, filled);
    Kernels().split_blocks(marks, split_in, filled, state, false);
    stamp.Add(std::string_view(data + hashed, filled - hashed));
    hashed = filled;
  });
  stamp.Add(bytes.view().substr(hashed));
  bytes_ = std::make_shared<FileBytes>(std::move(bytes));
  split_from(bytes_->data(), bytes_->size());
  std::tie(read_, crlf_only_) = FinishSplit(marks, *bytes_, state);
  marks_ = std::move(marks);
  count_ = read_;
  return stamp.Finish();
}

std::size_t LineList::StartOf(std::size_t index, std::size_t near, std::size_t near_at) const {
  std::size_t line = index - index % kMarkEvery;
  std::size_t start = line == 0 ? 0 : marks_[line / kMarkEvery - 1];
  if (near <= index && near > line) {
    line = near;
    start = near_at;
  }
  if (index == line) return start;
  return Kernels().skip_lines(bytes_->data(), bytes_->size(), start, index - line);
}

std::pair<std::string_view, std::size_t> LineList::LineAt(std::size_t start) const {
  const char* const data = bytes_->data();
  const char* const end = data + bytes_->size();
  const char* const stop = Kernels().next_break(data + start, end);
  const std::size_t after = static_cast<std::size_t>(stop - data);
  const bool crlf = stop + 1 < end && stop[0] == '\r' && stop[1] == '\n';
  return {std::string_view(data + start, after - start), after + 1 + crlf};
}

std::optional<std::string_view> LineList::Own(std::size_t index) const {
  const std::size_t k = own_.LowerBound(index);
  if (k < own_.size() && own_[k].first == index) return own_[k].second;
  return std::nullopt;
}

std::size_t LineList::LinesWithoutCrLf() const {
  if (crlf_only_ || !bytes_) return count_ - (crlf_only_ ? read_ : 0);
  // Each CR LF in the bytes ends exactly one line.
  const std::string_view bytes = bytes_->view();
  std::size_t crlf = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string_view::npos; at = bytes.find("\r\n", at + 2)) ++crlf;
  return count_ - crlf;
}

std::string_view LineList::Get(std::size_t index) const {
  if (index >= count_) {
    throw CapsError("line " + std::to_string(index) + " is outside a list of " + std::to_string(count_) + " lines");
  }
  if (const auto own = Own(index)) return *own;
  last_start_ = StartOf(index, last_line_, last_start_);
  last_line_ = index;
  return LineAt(last_start_).first;
}

void LineList::ReplaceLines(LineEdits edits) {
  for (std::size_t i = 0; i < edits.size(); ++i) {
    Get(edits[i].first);
    if (i > 0 && edits[i - 1].first >= edits[i].first) throw CapsError("line edits out of order");
  }
  if (own_.empty()) {
    own_ = std::move(edits);
    return;
  }
  LineEdits merged;
  merged.Reserve(own_.size() + edits.size(), 0);
  VisitMerged(own_, edits, [&](std::size_t index, std::string_view text) { merged.Add(index, text); });
  own_ = std::move(merged);
}

void LineList::Append(std::string_view line) {
  own_.Add(count_, line);  // after every line there is, so the edits stay in order
  ++count_;
}

void LineList::Clear() { *this = LineList(); }

std::optional<std::size_t> LineList::FirstLineContaining(std::string_view needle, std::size_t from) const {
  if (needle.empty() || needle.find_first_of("\r\n") != std::string_view::npos || from >= count_) return std::nullopt;
  if (!own_.empty() || !bytes_) {
    std::optional<std::size_t> found;
    ForEach(from, count_, [&](std::size_t index, std::string_view line) {
      if (!found && line.find(needle) != std::string_view::npos) found = index;
    });
    return found;
  }
  // The needle holds no break, so a match lies inside one line: the one after as many breaks
  // as stand between the first line searched and the match.
  const std::size_t start = StartOf(from);
  const char* const data = bytes_->data();
  const char* const end = data + bytes_->size();
  const char* const match = FindBytes(data + start, end, needle);
  if (match == end) return std::nullopt;
  return from + Kernels().breaks_between(data + start, match);
}

void LineList::ForEachContaining(std::string_view needle,
                                 const std::function<void(std::size_t, std::string_view)>& visit) const {
  if (needle.empty() || needle.find_first_of("\r\n") != std::string_view::npos) return;
  if (!own_.empty() || !bytes_) {
    ForEach(0, count_, [&](std::size_t index, std::string_view line) {
      if (line.find(needle) != std::string_view::npos) visit(index, line);
    });
    return;
  }
  // One pass: the breaks are counted from each match's line to the next match only.
  const char* const data = bytes_->data();
  const char* const end = data + bytes_->size();
  std::size_t line = 0;
  const char* line_start = data;
  while (line < read_) {
    const char* const match = FindBytes(line_start, end, needle);
    if (match == end) break;
    line += Kernels().breaks_between(line_start, match);
    // The match's line starts after the last break before it.
    const char* start = match;
    while (start > line_start && start[-1] != '\r' && start[-1] != '\n') --start;
    const auto [text, next] = LineAt(static_cast<std::size_t>(start - data));
    visit(line, text);
    line_start = data + next;
    ++line;
  }
}

template <typename VisitChanged>
void LineList::WriteChanged(ByteSink& sink, VisitChanged visit_changed) const {
  std::size_t next = 0;        // the first line of the file read not yet written
  std::size_t next_start = 0;  // where it starts
  // Untouched lines of the file read: those followed there by CR LF go out as slices of it; in
  // a file read with CR LF breaks only, all of them between two changed lines are one slice,
  // so only the changed lines need finding.
  auto write_untouched_before = [&](std::size_t stop) {
    stop = std::min(stop, read_);
    if (stop <= next) return;
    const char* const data = bytes_->data();
    if (crlf_only_) {
      const std::size_t stop_start = StartOf(stop, next, next_start);
      sink.WriteKept(std::string_view(data + next_start, stop_start - next_start));
      next = stop;
      next_start = stop_start;
      return;
    }
    std::size_t slice = next_start;
    for (; next < stop; ++next) {
      const auto [line, after] = LineAt(next_start);
      const std::size_t line_end = static_cast<std::size_t>(line.data() + line.size() - data);
      next_start = after;
      if (after == line_end + 2) continue;  // ends with CR LF: stays in the slice
      sink.WriteKept(std::string_view(data + slice, line_end - slice));
      sink.Write("\r\n");
      slice = after;
    }
    if (slice < next_start) sink.WriteKept(std::string_view(data + slice, next_start - slice));
  };
  auto write_changed = [&](std::size_t index, const std::string_view* own, const auto& put) {
    write_untouched_before(index);
    std::string_view line = own ? *own : std::string_view();
    if (index == next && index < read_) {
      const auto [read_line, after] = LineAt(next_start);
      if (!own) line = read_line;
      next_start = after;
      ++next;
    }
    put(line);
    sink.Write("\r\n");
  };
  visit_changed(write_changed);
  write_untouched_before(read_);
}

void LineList::WriteTo(ByteSink& sink, const std::function<void(const Rewrite& rewrite)>& rewrite_lines) const {
  WriteChanged(sink, [&](const auto& write_changed) {
    // The lines replaced or appended before, in order among those rewritten.
    std::size_t own = 0;
    auto own_before = [&](std::size_t stop) {
      for (; own < own_.size() && own_[own].first < stop; ++own) {
        const std::string_view text = own_[own].second;
        write_changed(own_[own].first, &text, [&](std::string_view) { sink.Write(text); });
      }
    };
    rewrite_lines([&](std::size_t index, const std::function<void(std::string_view, ByteSink&)>& write) {
      own_before(index);
      std::optional<std::string_view> text;
      if (own < own_.size() && own_[own].first == index) text = own_[own++].second;
      write_changed(index, text ? &*text : nullptr, [&](std::string_view line) { write(line, sink); });
    });
    own_before(count_);
  });
}

}  // namespace caps
