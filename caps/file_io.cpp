// File access that is the same on every platform: the buffered byte sink.
#include "caps/file_io.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io_detail.h"
#include "caps/file_stamp.h"
#include "caps/reasons.h"

namespace caps {

namespace {

// The most bytes copied into buffer_ between flushes; kept pieces don't count towards it. With
// 1,000,000 bytes held, a write of 100,000 would pass 1,048,576, so the buffer is flushed first
// and the new bytes start an empty one.
constexpr std::size_t kSinkBuffer = 1 << 20;
// Pieces gathered into one write: the usual limit of a writev call.
constexpr std::size_t kSinkPieces = 1024;

}  // namespace

// The observer gets the bytes before the write is tried, in the order they go out.
void ByteSink::Emit(const std::string_view* pieces, std::size_t count) {
  if (observer_) {
    for (std::size_t i = 0; i < count; ++i) observer_->Add(pieces[i]);
  }
  WritePieces(pieces, count);
}

void ByteSink::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (buffer_.size() + bytes.size() > kSinkBuffer) {
    // Flushed even when the new bytes bypass the buffer, or they would overtake earlier ones.
    Flush();
    if (bytes.size() >= kSinkBuffer) {
      Emit(&bytes, 1);
      return;
    }
  }
  // Back-to-back copies grow one piece: writes of 10 and 5 bytes give {at 0, size 15}. After a
  // kept piece a new one must start, or the order would be lost.
  if (!pieces_.empty() && !pieces_.back().kept && pieces_.back().at + pieces_.back().size == buffer_.size()) {
    pieces_.back().size += bytes.size();
  } else {
    pieces_.push_back({nullptr, buffer_.size(), bytes.size()});
  }
  buffer_.append(bytes);
  if (pieces_.size() >= kSinkPieces) Flush();
}

// A sink that does not gather never holds a kept piece, so its flush hands on a single run of
// buffer_.
void ByteSink::WriteKept(std::string_view bytes) {
  if (!gathers_) {
    Write(bytes);
    return;
  }
  if (bytes.empty()) return;
  pieces_.push_back({bytes.data(), 0, bytes.size()});
  if (pieces_.size() >= kSinkPieces) Flush();
}

void ByteSink::Flush() {
  if (pieces_.empty()) return;
  // Only now do the pieces in buffer_ have their final address.
  views_.clear();
  for (const Piece& piece : pieces_) {
    views_.emplace_back(piece.kept ? piece.kept : buffer_.data() + piece.at, piece.size);
  }
  pieces_.clear();
  Emit(views_.data(), views_.size());
  // Cleared only after Emit, as the views point into it.
  buffer_.clear();
}

bool SameNameNoCase(const std::filesystem::path& path, std::string_view name) {
  const std::string leaf = Utf8Of(path.filename());
  // The sizes are compared first because std::equal reads as many bytes of `name` as `leaf` has.
  // Bytes outside ASCII must match exactly.
  return leaf.size() == name.size() && std::equal(leaf.begin(), leaf.end(), name.begin(), [](char x, char y) {
           return detail::LowerAscii(x) == detail::LowerAscii(y);
         });
}

namespace {

// `now` is the target's stamp, nullopt when no file is there.
void CheckSame(const std::filesystem::path& target, const std::optional<FileStamp>& now, const FileStamp& stamp) {
  // A target that is gone counts as changed.
  if (!now || *now != stamp) {
    throw CapsError::Because(reason::ChangedByAnother(target), CapsError::Kind::kChangedOnDisk);
  }
}

}  // namespace

void StillAsLastSeen::OnDisk(const std::filesystem::path& target) const {
  // A file of another size is not read at all.
  CheckSame(target, StampOnDisk(target, stamp_.size), stamp_);
}

// Stamps the bytes in hand instead of reading the file again, so what is compared is exactly what
// the rewrite overwrites.
void StillAsLastSeen::OfBytes(const std::filesystem::path& target, std::string_view bytes) const {
  StampMaker maker;
  maker.Add(bytes);
  CheckSame(target, maker.Finish(), stamp_);
}

// Goes through all files before throwing, so one message carries each reason, separated by spaces.
void RefuseUnwritable(const std::vector<std::filesystem::path>& reals) {
  std::string reasons;
  for (const std::filesystem::path& real : reals) {
    if (const std::optional<std::string> why = detail::WhyNotWritable(real)) {
      if (!reasons.empty()) reasons.push_back(' ');
      reasons.append(*why);
    }
  }
  if (!reasons.empty()) throw CapsError::Because(std::move(reasons));
}

// The source is emptied so that each handle has one owner and is let go once.
SaveLock::SaveLock(SaveLock&& other) noexcept : held_(std::move(other.held_)) { other.held_.clear(); }

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
  if (this != &other) {
    // The locks held so far are let go first, as overwriting held_ would lose their handles.
    Release();
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

// Runs the producer for real, adding up sizes only; it gathers, so kept bytes aren't copied.
// RewriteInPlace cuts the file to this count, so a second run must produce as many bytes.
std::uint64_t CountBytes(const std::function<void(ByteSink&)>& produce) {
  struct CountingSink : ByteSink {
    CountingSink() : ByteSink(true) {}
    void WritePieces(const std::string_view* pieces, std::size_t count) override {
      for (std::size_t i = 0; i < count; ++i) total += pieces[i].size();
    }
    std::uint64_t total = 0;
  } sink;
  produce(sink);
  // Without this, what is still buffered would be missing from the total.
  sink.Flush();
  return sink.total;
}

}  // namespace caps
