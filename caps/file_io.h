// Platform file access for the line model: whole-file reads, name lookup without regard to
// case, and crash-safe replacement of a data file. Nothing platform-specific leaks past here:
// file_io_posix.cpp and file_io_windows.cpp implement what this declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caps/file_bytes.h"

namespace caps {

struct FileStamp;
class StampMaker;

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
  // Every byte written from now on is also handed to `maker`, in order.
  void Observe(StampMaker* maker) { observer_ = maker; }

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
  void Emit(const std::string_view* pieces, std::size_t count);

  const bool gathers_;
  StampMaker* observer_ = nullptr;
  std::string buffer_;
  std::vector<Piece> pieces_;
  std::vector<std::string_view> views_;
};

// The number of bytes `produce` writes, found without writing them anywhere.
std::uint64_t CountBytes(const std::function<void(ByteSink&)>& produce);

// The largest data file a load reads: the largest real mods are tens of megabytes, and a
// larger file is far more likely a mistake (a sparse file, a disk image) than a mod.
inline constexpr std::uint64_t kMaxDataFileBytes = std::uint64_t{1} << 30;

// Told where the bytes are and how many of them are read, after each piece of a read.
using ReadProgress = std::function<void(const char* data, std::size_t filled)>;

// The whole file as bytes; throws CapsError naming the path, with a reason, when it is missing,
// no regular file, larger than kMaxDataFileBytes, or cannot be opened or read. Never waits on
// another process (a FIFO is refused, not opened for reading), except for a lease on the file
// (a file server's), whose holder is asked to let go and waited for up to calls::lock_wait.
// The memory of `reuse` is used again when it is large enough. With `progress` the file is
// read in pieces of a few hundred kilobytes.
FileBytes ReadFileBytes(const std::filesystem::path& path, FileBytes reuse = {},
                        const ReadProgress& progress = {});

// The stamp of what the file holds now, read in pieces; nullopt when there is no regular file
// there to read (missing, a folder, a FIFO or device, a link to nowhere). Throws CapsError when there is one that cannot
// be read.
// With `expected_size`, a file of another size is not read: its stamp then holds just its size,
// enough to tell it differs (a huge file swapped in costs nothing).
std::optional<FileStamp> StampOnDisk(const std::filesystem::path& path,
                                     std::optional<std::uint64_t> expected_size = std::nullopt);

// The absolute path of the file or folder `path` finally names, every link on the way followed;
// nullopt when there is nothing there (a link to nowhere included). Throws CapsError when a
// link cannot be followed or the path cannot be examined.
std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path);

// True when the last part of `path` is `name`, ASCII letters compared without regard to case.
bool SameNameNoCase(const std::filesystem::path& path, std::string_view name);

// `name` in `folder`: the exact name when it exists, else an entry whose name matches without
// regard to ASCII letter case (the first in name order), else `folder / name` as given.
std::filesystem::path FindEntryNoCase(const std::filesystem::path& folder, const std::string& name);

// Keeps every other save by this program, in this process or another, off the files it was
// taken for until it is destroyed. The system lets go of it when the process ends, however it
// ends, and it leaves nothing behind in the mod.
class SaveLock {
 public:
  SaveLock() = default;
  ~SaveLock();
  SaveLock(SaveLock&& other) noexcept;
  SaveLock& operator=(SaveLock&& other) noexcept;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  // True when this lock keeps every other save of ours off the folder `file` is in, so no
  // save is writing a temporary file beside it.
  bool Covers(const std::filesystem::path& file) const;

 private:
  friend SaveLock LockForSave(const std::vector<std::filesystem::path>& reals);
  void Release();
  // Descriptors on POSIX, mutex handles on Windows.
  std::vector<std::intptr_t> held_;
};

// Takes the save lock for the files `reals` (files as they really are, links followed): on
// POSIX a flock on each one's folder, and on a file with more than one name, which may be in
// other folders (hard links); all in the order of their identities (device and inode), so
// two saves never wait on each other in a circle however the files are spelled or linked.
// Waits at most calls::lock_wait for a save holding one, then throws CapsError naming what
// stayed locked. What cannot be opened, or lives on a file system that cannot lock at all,
// is left unlocked, for the change check to find.
SaveLock LockForSave(const std::vector<std::filesystem::path>& reals);

// Refuses, before any of them is written, files that what can be seen now keeps a save from
// writing: a read-only one (on POSIX its owner-write bit clear, which counts for the superuser
// too; on Windows its read-only attribute), on Linux one marked append-only or immutable, or
// one this user may not write (another user's).
// Throws CapsError naming every such file of `reals`, each with its reason; a file that is not
// there is left to the change check.
void RefuseUnwritable(const std::vector<std::filesystem::path>& reals);

// What SafeReplaceFile checks once more right before it replaces the target's bytes: a save
// must not write over what another program wrote there meanwhile. Either call throws to stop
// the replace and leave the target as it is.
class ReplaceCheck {
 public:
  // Right before the rename, the new bytes flushed: the target as it is on the disk now.
  virtual void OnDisk(const std::filesystem::path& target) const = 0;
  // In place, right before they are overwritten: the target's bytes, as just read.
  virtual void OfBytes(const std::filesystem::path& target, std::string_view bytes) const = 0;

 protected:
  ~ReplaceCheck() = default;
};

// Replaces the target only while it holds what `stamp` says: what this program last read or
// wrote there. Else throws CapsError of kind kChangedOnDisk.
class StillAsLastSeen final : public ReplaceCheck {
 public:
  explicit StillAsLastSeen(const FileStamp& stamp) : stamp_(stamp) {}
  void OnDisk(const std::filesystem::path& target) const override;
  void OfBytes(const std::filesystem::path& target, std::string_view bytes) const override;

 private:
  const FileStamp& stamp_;
};

// Replaces the target's bytes with the producer's so that a failure part-way leaves the old
// file whole, the target keeping its owner, permissions and times; the steps, each with its
// reasons, are detail::ReplaceSafely's. Throws CapsError for any failed step, and for a target
// that is read-only, marked append-only or immutable, or that the running user may not write.
// `produce` may be called twice (once to count the bytes for an in-place rewrite). `target`
// is an existing file, links already followed (RealPath): a link standing there now is
// replaced, not followed. Right before the target's bytes are replaced, `still` is asked once
// more, and the target's access rules are compared with those it had when the replace began:
// a change throws CapsError of kind kChangedOnDisk and leaves the target as another program
// left it. `lock` is the caller's LockForSave of the target; `loaded` are the real files of
// every data file the save loaded: none of them is ever removed as a leftover of a killed save.
void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                     const ReplaceCheck& still, const SaveLock& lock, const std::vector<std::filesystem::path>& loaded);

}  // namespace caps
