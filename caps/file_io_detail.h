// What the POSIX and the Windows file access share: error texts, the whole-file read loop, the
// owner of an open file, the sink a write goes through, the hashing of a file, the in-place
// rewrite and the safe replace, each platform giving only its calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/file_stamp.h"
#include "caps/utf8_path.h"
#include "caps/reasons.h"

namespace caps::detail {

// A piece of a read that is handed on while it is still in the processor's cache.
inline constexpr std::size_t kReadPiece = 256 << 10;

// A buffer of kReadPiece bytes for reading a file piece by piece: taken from the system in one
// call, with no pass writing zeros over it first.
inline FileBytes PieceBuffer() {
  FileBytes buffer;
  buffer.Resize(kReadPiece);
  return buffer;
}

inline std::string Describe(const std::filesystem::path& path) {
  // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "'" + text + "'".
  std::string quoted(1, '\'');
  quoted.append(Utf8Of(path)).push_back('\'');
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

// Owns one open file of the platform's and closes it once. `Platform` gives None(), the value
// that holds no file, and Close(file), which closes it through the test seam, closes a file the
// seam failed all the same, and says whether the close worked.
template <typename Platform>
class OwnedFile {
 public:
  using Native = decltype(Platform::None());
  explicit OwnedFile(Native file) : file_(file) {}
  ~OwnedFile() { Close(); }
  OwnedFile(OwnedFile&& other) noexcept : file_(other.Release()) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  Native get() const { return file_; }
  bool valid() const { return file_ != Platform::None(); }
  // False when a file was open and its close failed; it is closed either way.
  bool Close() {
    const bool ok = !valid() || Platform::Close(file_);
    file_ = Platform::None();
    return ok;
  }
  // Hands the file over, open.
  Native Release() { return std::exchange(file_, Platform::None()); }
  void Reset(Native file) {
    Close();
    file_ = file;
  }

 private:
  Native file_;
};

// Writes what `produce` gives through `write_pieces`, which writes all the pieces it is handed,
// in order, or throws; a sink that gathers hands on pieces where they stand (see ByteSink).
template <typename WriteFn>
void WriteThrough(bool gathers, const std::function<void(ByteSink&)>& produce, WriteFn write_pieces) {
  class Sink : public ByteSink {
   public:
    Sink(bool gather, WriteFn& write) : ByteSink(gather), write_(write) {}

   protected:
    void WritePieces(const std::string_view* pieces, std::size_t count) override { write_(pieces, count); }

   private:
    WriteFn& write_;
  } sink(gathers, write_pieces);
  produce(sink);
  sink.Flush();
}

// The part of a temporary file's name that a save fills at random after the file's prefix:
// sixteen lower-case hexadecimal digits. Only such a name is one this program made: a file a
// user named in the same way ("...musterly-Backup") is never taken for one.
inline constexpr std::size_t kTempMarkSize = 16;

inline std::string TempMark() {
  thread_local std::mt19937_64 random(std::random_device{}());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = random();
  std::string mark(kTempMarkSize, '0');
  for (char& c : mark) {
    c = kDigits[bits & 0xf];
    bits >>= 4;
  }
  return mark;
}

// True for `name` that is `prefix` and a mark TempMark makes, nothing before or after.
template <typename Char>
bool IsTempName(std::basic_string_view<Char> name, std::basic_string_view<Char> prefix) {
  if (name.size() != prefix.size() + kTempMarkSize || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](Char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Why `real` cannot be written, as the reason a user reads; nullopt when nothing seen now stands
// in the way, or no file is there. Each platform's rule; throws CapsError when the file cannot
// be examined.
std::optional<std::string> WhyNotWritable(const std::filesystem::path& real);

// The stamp of an open file of `size` bytes, read in pieces through `read_some` (bytes into a
// buffer, 0 at the end). With `expected_size`, a file of another size is not read: its stamp
// then holds just its size, enough to tell it differs.
template <typename ReadSome>
FileStamp StampOfOpened(std::uint64_t size, std::optional<std::uint64_t> expected_size, ReadSome read_some) {
  if (expected_size && size != *expected_size) return FileStamp{size, 0, 0};
  StampMaker maker;
  FileBytes piece = PieceBuffer();
  for (std::size_t n; (n = read_some(piece.data(), piece.size())) > 0;) maker.Add(std::string_view(piece.data(), n));
  return maker.Finish();
}

// Tries `attempt` every few milliseconds until it gives true, and says whether it did before
// `deadline`. The one wait for what another process holds.
template <typename Attempt>
bool RetryUntil(std::chrono::steady_clock::time_point deadline, Attempt attempt) {
  while (!attempt()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Rewrites `target` where its bytes stand: for a file in a folder that denies new files, or
// one whose other names or owner a new file would lose. Its old bytes are kept in memory and
// put back if the rewrite fails, so an error leaves the old file; only a crash part-way mixes
// the two. `file` gives the platform's calls on the target, each throwing CapsError when it
// fails: Open(), IsRegular(), ReadAll() (the whole file from its start), Rewind(),
// Write(produce), FlushToDisk(), Cut(size), and Close(), which reports nothing. `unchanged`
// is called with the bytes about to be overwritten, and throws to leave them.
template <typename File, typename Unchanged>
void RewriteInPlace(File& file, const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                    Unchanged unchanged) {
  const std::uint64_t size = CountBytes(produce);
  file.Open();
  if (!file.IsRegular()) throw CapsError::Because(reason::NotRegular(target), CapsError::Kind::kChangedOnDisk);
  const FileBytes old = file.ReadAll();
  // The bytes about to be overwritten are the ones to compare: nothing else can slip in.
  unchanged(std::string_view(old));
  // The file is cut only once the new bytes are on the disk: until then it is never shorter
  // than the old bytes, so putting them back after a failure (a full disk while it grows)
  // overwrites only what the file already holds and needs no new room. So no room is
  // reserved first: it would only make a full disk fail one step earlier.
  auto put = [&](const std::function<void(ByteSink&)>& bytes, std::uint64_t length) {
    file.Rewind();
    file.Write(bytes);
    file.FlushToDisk();
    file.Cut(length);
    // The file reads as the bytes put now, flushed; only its new size may not be on the disk
    // yet. Putting the old bytes back after a failure here would need the room the cut gave
    // away, so the flush is tried, as the folder's after a rename, and a failure left unreported.
    try {
      file.FlushToDisk();
    } catch (const CapsError&) {
    }
  };
  try {
    put(produce, size);
  } catch (const CapsError&) {
    // Best effort: the old bytes fit where they stood.
    try {
      put([&](ByteSink& sink) { sink.WriteKept(old); }, old.size());
    } catch (const CapsError&) {
      // Not even the old bytes went back (a file system that copies even what it overwrites,
      // full): the file at least takes back its old size, so what it grew by never reads as
      // its bytes.
      try {
        file.Cut(old.size());
      } catch (const CapsError&) {
      }
    }
    throw;
  }
  // The bytes are in place and flushed: a close that fails now takes nothing back, and
  // reporting it would leave the file new while the save says it is not.
  file.Close();
}

// Replaces `target` with the bytes of `produce` (see SafeReplaceFile), in one sequence for
// every platform. `files` gives the platform's calls, each throwing CapsError when it fails:
//   Old Examine(target): the target as it is now, a file that is gone being a change;
//   void RulesAsBefore(old, target): throws CapsError of kind kChangedOnDisk when the target's
//     access rules (or anything else but its bytes) changed since Examine;
//   bool KeptOnlyInPlace(old, target); InPlace(target): the calls of an in-place rewrite;
//   void RemoveLeftovers(folder, target, old, loaded), which reports nothing;
//   Temp MakeTemp(folder, target, old), with `made()` and `error`; bool DeniesNewFiles(error);
//   CapsError CannotMakeTemp(target, error); bool GiveAttributes(temp, target, old);
//   WriteAndFlush(temp, target, produce); RenameOver(temp, folder, target, check);
//   Discard(temp), which reports nothing; Settle(temp, folder), which reports nothing.
template <typename Files>
void ReplaceSafely(Files& files, const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                   const ReplaceCheck& still, const SaveLock& lock, const std::vector<std::filesystem::path>& loaded) {
  // Refused before anything is written: read-only, marked so, or not this user's to write.
  const auto old = files.Examine(target);
  if (std::optional<std::string> why = WhyNotWritable(target)) throw CapsError::Because(std::move(*why));
  // Right before the target's bytes are replaced, whatever waited before: another program may
  // have written them, or changed who may write them (which the new file would undo).
  auto in_place = [&] {
    auto file = files.InPlace(target);
    RewriteInPlace(file, target, produce, [&](std::string_view bytes) {
      files.RulesAsBefore(old, target);
      still.OfBytes(target, bytes);
    });
  };
  // Other names (hard links), or an owner a new file would not get: rewritten where it stands.
  if (files.KeptOnlyInPlace(old, target)) return in_place();
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Leftovers of killed saves of the target go only under the lock of its folder, as no save
  // is writing one then, and only what is provably one (see each platform's rule). Best
  // effort: what stays is tried again by the next save.
  if (lock.Covers(target)) files.RemoveLeftovers(folder, target, old, loaded);
  // The new file beside the target (O_TMPFILE on Linux: no name until it is complete; on
  // Windows shared with nobody). Only a folder that denies new files is rewritten in place; a
  // full disk or a failing one leaves the file alone.
  auto temp = files.MakeTemp(folder, target, old);
  if (!temp.made()) {
    if (files.DeniesNewFiles(temp.error)) return in_place();
    throw files.CannotMakeTemp(target, temp.error);
  }
  bool given = false;
  try {
    // The target's owner, permission bits, access lists and times; where they cannot be
    // given, the target is rewritten in place instead.
    given = files.GiveAttributes(temp, target, old);
    if (given) {
      // Written and flushed (fsync, FlushFileBuffers) before its name can hold the target.
      files.WriteAndFlush(temp, target, produce);
      // The rename (rename(2); on Windows retried while another program holds the target),
      // compared right before every try.
      files.RenameOver(temp, folder, target, [&] {
        files.RulesAsBefore(old, target);
        still.OnDisk(target);
      });
    }
  } catch (...) {
    files.Discard(temp);
    throw;
  }
  if (!given) {
    files.Discard(temp);
    return in_place();
  }
  // The rename made durable (the folder's fsync on POSIX): tried, and never reported, as the
  // name already holds the new file.
  files.Settle(temp, folder);
}

}  // namespace caps::detail
