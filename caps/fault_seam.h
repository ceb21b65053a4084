// The one place every file-system call of a save passes through before it runs, so a test can
// make any of them fail, or end the process there. The shipped program never sets a hook: each
// call then costs one test of a null pointer, nothing beside the system call it guards.
#pragma once

#include <chrono>
#include <cstddef>

namespace caps::seam {

enum class Call {
  kStat,            // the target's attributes before writing
  kResolve,         // following a link or naming the real file
  kCreateTemp,      // making the temporary file (unnamed where the file system can, else named)
  kLinkTemp,        // naming the finished unnamed temporary file, right before the rename
  kListAttributes,  // whether the target has extended attributes (an access control list among them)
  kCopyAttributes,  // giving the temporary file the target's extended attributes
  kOpen,            // opening an existing file (the in-place rewrite, a file read for the check)
  kRead,
  kWrite,
  kWriteInPlace,    // writing a file's bytes where its old ones stand
  kTruncate,        // cutting an in-place rewrite to its size
  kSetOwner,
  kSetMode,         // the target's permission bits or attributes on the temporary file
  kFlush,
  kFlushInPlace,    // flushing bytes written where the old ones stood
  kClose,
  kRename,
  kOpenFolder,
  kSyncFolder,
  kRemove,          // removing the temporary file after a failure, or one a killed save left
  kLock,            // taking or trying the save lock of a file
  kListFolder,      // looking for what killed saves left beside a locked file
};

// True for a call that may need room on the disk, and so fails once the disk is full. A write
// over a file's old bytes counts too: a file system that copies on write wants more.
constexpr bool NeedsSpace(Call call) {
  return call == Call::kCreateTemp || call == Call::kLinkTemp || call == Call::kCopyAttributes ||
         call == Call::kWrite || call == Call::kWriteInPlace || call == Call::kFlush ||
         call == Call::kClose || call == Call::kRename;
}

class Hook {
 public:
  virtual ~Hook() = default;
  // Called right before `call` runs: 0 lets it run, anything else is the error (errno on POSIX,
  // a Win32 error code on Windows) the call then fails with, without running.
  virtual int Before(Call call) = 0;
  // Called right before a write (kWrite, kWriteInPlace) of `size` bytes that Before let run: a
  // smaller number, at least 1, makes the write take only that many, as a system may.
  virtual std::size_t Limit(Call, std::size_t size) { return size; }
};

// Set by tests only.
inline Hook* hook = nullptr;

// How long a save waits for another save's lock; tests shorten it.
inline std::chrono::milliseconds lock_wait{10'000};

inline int Before(Call call) { return hook ? hook->Before(call) : 0; }

inline std::size_t Limit(Call call, std::size_t size) { return hook ? hook->Limit(call, size) : size; }

}  // namespace caps::seam
