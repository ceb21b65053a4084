// File access on POSIX systems. Every system call a save makes goes through the call table.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#ifdef __linux__
#include <attr/libattr.h>
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "caps/call_table.h"
#include "caps/caps_error.h"
#include "caps/file_bytes.h"
#include "caps/file_io.h"
#include "caps/file_io_detail.h"
#include "caps/file_stamp.h"
#include "caps/reasons.h"

namespace caps {

using detail::Describe;
using calls::Call;

namespace {

// Every system call of the file access. Variadic functions get the one signature used here.
struct PosixCalls {
  Call<int(const char*, struct stat*)> stat{"stat", ::stat, -1};
  Call<int(int, struct stat*)> fstat{"fstat", ::fstat, -1};
  Call<int(const char*, int)> access{"access", ::access, -1};
  Call<char*(const char*, char*)> realpath{"realpath", ::realpath, nullptr};
  // Opening what is there: a data file, a folder, a name judged without following a link.
  Call<int(int, const char*, int)> open{"open", [](int at, const char* path, int how) { return ::openat(at, path, how); }, -1};
  // Making the temporary file.
  Call<int(const char*, int, mode_t)> open_new{
      "open new", [](const char* path, int how, mode_t mode) { return ::open(path, how, mode); }, -1, true};
  Call<ssize_t(int, void*, std::size_t)> read{"read", ::read, -1};
  Call<ssize_t(int, const iovec*, int)> writev{"writev", ::writev, -1, true};
  Call<off_t(int, off_t, int)> lseek{"lseek", ::lseek, -1};
  Call<int(int, off_t)> ftruncate{"ftruncate", ::ftruncate, -1};
  Call<int(int)> fsync{"fsync", ::fsync, -1};
  // A network file system may report only now that the bytes found no room.
  Call<int(int)> close{"close", ::close, -1, true};
  Call<int(int, mode_t)> fchmod{"fchmod", ::fchmod, -1};
  Call<int(int, uid_t, gid_t)> fchown{"fchown", ::fchown, -1};
  Call<int(int, const char*, int, const char*, int)> linkat{"linkat", ::linkat, -1, true};
  Call<int(const char*, const char*)> rename{"rename", ::rename, -1, true};
  Call<int(int, const char*, int)> unlinkat{"unlinkat", ::unlinkat, -1};
  Call<int(int, int)> flock{"flock", ::flock, -1};
  Call<DIR*(int)> fdopendir{"fdopendir", ::fdopendir, nullptr};
  Call<dirent*(DIR*)> readdir{"readdir", ::readdir, nullptr};
  Call<int(DIR*)> closedir{"closedir", ::closedir, -1};
#ifdef __linux__
  Call<ssize_t(const char*, const char*, void*, std::size_t)> getxattr{"getxattr", ::getxattr, -1};
  Call<int(int, const char*)> fremovexattr{"fremovexattr", ::fremovexattr, -1};
  // libattr's copy of every attribute (flistxattr, fgetxattr and fsetxattr inside).
  Call<int(const char*, int, const char*, int)> attr_copy_fd{
      "attr_copy_fd", [](const char* from, int from_fd, const char* to, int to_fd) {
        return ::attr_copy_fd(from, from_fd, to, to_fd, KeepAttribute, nullptr);
      }, -1, true};
  // The inode flags (append-only, immutable), which the permission bits do not show.
  Call<int(int, int*)> get_flags{"ioctl FS_IOC_GETFLAGS", [](int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); }, -1};
#endif

#ifdef __linux__
  // Every extended attribute but those the system says never to copy (its xattr.conf): the
  // access control lists included, as a copy that keeps permissions takes them.
  static int KeepAttribute(const char* name, struct error_context* context) {
    return attr_copy_action(name, context) != ATTR_ACTION_SKIP;
  }
#endif
};

PosixCalls sys;

const auto kTable = std::to_array<calls::Entry*>({
    &sys.stat, &sys.fstat, &sys.access, &sys.realpath, &sys.open, &sys.open_new, &sys.read,
    &sys.writev, &sys.lseek, &sys.ftruncate, &sys.fsync, &sys.close, &sys.fchmod, &sys.fchown, &sys.linkat,
    &sys.rename, &sys.unlinkat, &sys.flock, &sys.fdopendir, &sys.readdir, &sys.closedir,
#ifdef __linux__
    &sys.getxattr, &sys.fremovexattr, &sys.attr_copy_fd, &sys.get_flags,
#endif
});

// A failed system call on `path`, with errno's cause in the user's reason; `shown` is the data
// file the user knows (a temporary file's failure is its target's).
CapsError SystemError(const char* doing, const std::filesystem::path& path, const std::filesystem::path& shown,
                      bool writing) {
  const int code = errno;
  return CapsError(std::string("cannot ") + doing + " " + Describe(path) + ": " + std::strerror(code),
                   CapsError::Kind::kFailure,
                   writing ? reason::CannotWrite(shown, code) : reason::CannotRead(shown, code));
}

struct FdCalls {
  static int None() { return -1; }
  static bool Close(int fd) {
    // The descriptor is gone whatever close says; one a test failed is closed all the same.
    if (sys.close(fd) == 0) return true;
    if (errno != EBADF) sys.close.real()(fd);
    return false;
  }
};
using Fd = detail::OwnedFile<FdCalls>;

// Writes at the file's position, gathering pieces.
void WriteAll(int fd, const std::filesystem::path& path, const std::filesystem::path& shown,
              const std::function<void(ByteSink&)>& produce) {
  constexpr std::size_t kMaxIov = IOV_MAX;
  std::vector<iovec> iov;
  detail::WriteThrough(true, produce, [&](const std::string_view* pieces, std::size_t count) {
    iov.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      iov[i].iov_base = const_cast<char*>(pieces[i].data());
      iov[i].iov_len = pieces[i].size();
    }
    std::size_t first = 0;
    while (first < count) {
      const ssize_t n = sys.writev(fd, iov.data() + first, static_cast<int>(std::min(count - first, kMaxIov)));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;
      if (n <= 0) throw SystemError("write", path, shown, true);
      // A short write leaves the rest of the pieces, the first perhaps in part.
      auto written = static_cast<std::size_t>(n);
      while (first < count && written >= iov[first].iov_len) written -= iov[first++].iov_len;
      if (written > 0) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + written;
        iov[first].iov_len -= written;
      }
    }
  });
}

void Sync(int fd, const std::filesystem::path& path, const std::filesystem::path& shown) {
  if (sys.fsync(fd) != 0) throw SystemError("flush", path, shown, true);
}

// Up to `room` bytes from the file's position; 0 at its end.
std::size_t ReadSome(int fd, char* into, std::size_t room, const std::filesystem::path& path) {
  while (true) {
    const ssize_t n = sys.read(fd, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw SystemError("read", path, path, false);
  }
}

// What the open descriptor is; throws CapsError when that cannot be found out.
struct stat Examine(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (sys.fstat(fd, &st) != 0) throw SystemError("examine", path, path, false);
  return st;
}

// The whole of an open regular file, from its position on; more than the limit is refused
// before it is read, or as soon as a growing file passes it.
FileBytes ReadOpened(int fd, const std::filesystem::path& path, FileBytes reuse = {},
                     const ReadProgress& progress = {}) {
  const struct stat st = Examine(fd, path);
  if (!S_ISREG(st.st_mode)) throw CapsError::Because(reason::NotRegular(path));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDataFileBytes) throw CapsError::Because(reason::TooLarge(path));
  return detail::ReadWhole(std::move(reuse), static_cast<std::size_t>(st.st_size), progress,
                           [&](char* into, std::size_t room) { return ReadSome(fd, into, room, path); },
                           [&] { throw CapsError::Because(reason::TooLarge(path)); });
}

// Opening never waits on another process and has no side effects: a FIFO or a terminal in a
// data file's place is opened without blocking, then refused for what it is. Only a lease (a
// file server holds one for a client that has the file open) is waited for: when a regular
// file would block, the first try has asked the holder to let go, so it is tried again for up
// to the lock's wait, after which errno says it would block.
int OpenData(const std::filesystem::path& path, int mode, bool known_regular = false) {
  int fd = -1;
  const bool done = detail::RetryUntil(std::chrono::steady_clock::now() + calls::lock_wait, [&] {
    fd = sys.open(AT_FDCWD, path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || (errno != EWOULDBLOCK && errno != EAGAIN)) return true;
    // A device may say the same: it is refused, never waited for.
    struct stat st {};
    known_regular = known_regular || (sys.stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    errno = EWOULDBLOCK;
    return !known_regular;
  });
  if (!done) errno = EWOULDBLOCK;
  return fd;
}

// The POSIX calls of an in-place rewrite (detail::RewriteInPlace) of the file `real`.
class InPlaceFile {
 public:
  explicit InPlaceFile(const std::filesystem::path& real) : real_(real) {}
  void Open() {
    fd_.Reset(OpenData(real_, O_RDWR));
    if (fd_.get() < 0) throw SystemError("open", real_, real_, true);
  }
  bool IsRegular() { return S_ISREG(Examine(fd_.get(), real_).st_mode); }
  FileBytes ReadAll() { return ReadOpened(fd_.get(), real_); }
  void Rewind() {
    if (sys.lseek(fd_.get(), 0, SEEK_SET) != 0) throw SystemError("seek in", real_, real_, true);
  }
  void Write(const std::function<void(ByteSink&)>& bytes) {
    WriteAll(fd_.get(), real_, real_, bytes);
  }
  void FlushToDisk() { Sync(fd_.get(), real_, real_); }
  void Cut(std::uint64_t size) {
    if (sys.ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
      throw SystemError("cut to size", real_, real_, true);
    }
  }
  void Close() { fd_.Close(); }

 private:
  const std::filesystem::path& real_;
  Fd fd_{-1};
};

// The start of the name of every temporary file a save of `target` makes beside it; a mark
// (detail::TempMark) follows.
std::string TempPrefix(const std::filesystem::path& target) {
  std::string prefix(1, '.');
  prefix.append(target.filename().string()).append(".musterly-");
  return prefix;
}

#ifdef __linux__
// Gives the file open as `temp` the extended attributes of `target`; false when any of them
// cannot be set there (a security label this user may not set, no room for them).
bool CopyAttributes(const std::filesystem::path& target, int temp) {
  Fd source(OpenData(target, O_RDONLY, true));
  if (source.get() < 0) return false;
  // The library reads its list of what to skip on first use, unguarded: once, before two saves
  // on two threads could race for it.
  static std::once_flag read_config;
  std::call_once(read_config, [] { attr_copy_action("user.", nullptr); });
  return sys.attr_copy_fd(target.c_str(), source.get(), target.c_str(), temp) == 0;
}

// Gives the finished unnamed file `fd` a free temporary name beside `target`, returned.
std::filesystem::path LinkTemp(int fd, const std::filesystem::path& folder, const std::filesystem::path& target) {
  const std::string by_number = "/proc/self/fd/" + std::to_string(fd);
  for (int tries = 0; tries < 100; ++tries) {
    const std::filesystem::path name = folder / (TempPrefix(target) + detail::TempMark());
    int rc = sys.linkat(AT_FDCWD, by_number.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, by the descriptor itself, which only the superuser may.
    if (rc != 0 && errno == ENOENT) rc = sys.linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) return name;
    if (errno != EEXIST) break;
  }
  throw SystemError("name the new file beside", target, target, true);
}
#endif


}  // namespace

std::filesystem::path FindEntryNoCase(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path exact = folder / name;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
  // Linux leaves matching without regard to case to the program; Windows to its file system.
  std::optional<std::string> best;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = Utf8Of(it->path().filename());
    if (SameNameNoCase(it->path(), name) && (!best || entry < *best)) best = std::move(entry);
  }
  return best ? folder / PathFromUtf8(*best) : exact;
}

std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  char* real = sys.realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw SystemError("resolve", path, path, false);
  }
  std::filesystem::path result(real);
  std::free(real);
  return result;
}

char* detail::TakeMemory(std::size_t size, std::size_t& capacity) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  capacity = (size + page - 1) / page * page;
  char* data = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Transparent huge pages: on a virtual machine a pass over 4 KB pages misses the TLB (the
  // processor's cache of address translations) at each page, which costs more than the pass. Whole large pages where the bytes fill them; the last
  // one too when that wastes at most a quarter of the size, else the rest in small pages. The
  // mapping starts on a large page for the system to use them.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size >= kHuge / 2) {
    const std::size_t whole = (size + kHuge - 1) / kHuge * kHuge;
    if (whole - size <= size / 4) capacity = whole;
    void* const mapped = ::mmap(nullptr, capacity + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (begin + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
    if (aligned > begin) ::munmap(mapped, aligned - begin);
    const std::uintptr_t end = aligned + capacity;
    ::munmap(reinterpret_cast<void*>(end), begin + capacity + kHuge - end);
    data = reinterpret_cast<char*>(aligned);
    ::madvise(data, capacity, MADV_HUGEPAGE);  // a hint only
  }
#endif
  if (data == nullptr) {
    void* const mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<char*>(mapped);
  }
#ifdef MADV_POPULATE_WRITE
  // Every page in one call rather than a fault each while the read fills them, which costs
  // far more on a virtual machine. A hint: a system without it faults as before.
  ::madvise(data, capacity, MADV_POPULATE_WRITE);
#endif
  return data;
}

void detail::GiveBackMemory(char* data, std::size_t capacity) { ::munmap(data, capacity); }

FileBytes ReadFileBytes(const std::filesystem::path& path, FileBytes reuse, const ReadProgress& progress) {
  // Looked at before it is opened, so a device is never opened at all.
  struct stat st {};
  if (sys.stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw CapsError::Because(reason::Missing(path));
    throw SystemError("examine", path, path, false);
  }
  if (!S_ISREG(st.st_mode)) throw CapsError::Because(reason::NotRegular(path));
  Fd fd(OpenData(path, O_RDONLY, true));
  if (fd.get() < 0) throw SystemError("open", path, path, false);
  return ReadOpened(fd.get(), path, std::move(reuse), progress);
}

std::optional<FileStamp> StampOnDisk(const std::filesystem::path& path, std::optional<std::uint64_t> expected_size) {
  Fd fd(OpenData(path, O_RDONLY));
  if (fd.get() < 0) {
    // ENXIO: a socket, or a device without its driver.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO) return std::nullopt;
    throw SystemError("open", path, path, false);
  }
  const struct stat st = Examine(fd.get(), path);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return detail::StampOfOpened(static_cast<std::uint64_t>(st.st_size), expected_size,
                               [&](char* into, std::size_t room) { return ReadSome(fd.get(), into, room, path); });
}

namespace {

// A file's or folder's identity: hard links and every spelling of one name share it.
using Identity = std::pair<dev_t, ino_t>;
Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The target before it is replaced.
using OldFile = struct stat;

// The name of the user `uid`, or its number where it has none.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string("user ") + found->pw_name;
  }
  return "user " + std::to_string(uid);
}

}  // namespace

std::optional<std::string> detail::WhyNotWritable(const std::filesystem::path& real) {
  struct stat st {};
  if (sys.stat(real.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw SystemError("examine", real, real, true);
  }
  // The owner-write bit counts even for the superuser, whom access() would let write.
  if ((st.st_mode & S_IWUSR) == 0) return reason::ReadOnly(real);
#ifdef __linux__
  // What the mode bits do not show, and not even the superuser may write past: the inode
  // flags. Where they cannot be read (another file system, a file this user may not open),
  // the access check below decides.
  int flags = 0;
  const Fd fd(sys.open(AT_FDCWD, real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.valid() && sys.get_flags(fd.get(), &flags) == 0) {
    if ((flags & FS_IMMUTABLE_FL) != 0) return reason::MarkedAs(real, "immutable");
    if ((flags & FS_APPEND_FL) != 0) return reason::MarkedAs(real, "append-only");
  }
#endif
  if (sys.access(real.c_str(), W_OK) == 0) return std::nullopt;
  if (errno == EACCES || errno == EPERM) return reason::NotWritable(real, UserName(st.st_uid));
  return reason::CannotWrite(real, errno);
}

namespace {

// The new file beside the target.
struct TempFile {
  Fd fd{-1};                   // not open when the file could not be made
  int error = 0;               // then why
  std::filesystem::path path;  // empty while the file has no name

  bool made() const { return fd.get() >= 0; }

  // The name its failures go by: its own once it has one, else the target's.
  const std::filesystem::path& Shown(const std::filesystem::path& target) const {
    return path.empty() ? target : path;
  }
  // A failed save leaves nothing: the file is closed, and removed if it has a name.
  void Discard() {
    fd.Close();
    if (!path.empty()) sys.unlinkat(AT_FDCWD, path.c_str(), 0);
  }
};

// The POSIX calls of a safe replace (detail::ReplaceSafely).
struct PosixFiles {
  // The target as it is now; throws CapsError when it cannot be examined, of kind
  // kChangedOnDisk when it is gone.
  OldFile Examine(const std::filesystem::path& target) {
    OldFile old{};
    if (sys.stat(target.c_str(), &old) != 0) {
      if (errno == ENOENT) throw CapsError::Because(reason::ChangedByAnother(target), CapsError::Kind::kChangedOnDisk);
      throw SystemError("examine", target, target, true);
    }
    return old;
  }

  // Any change to the file but its bytes (its permission bits, owner, group, access control
  // list or other attributes, or another file put in its place) moves its change time.
  void RulesAsBefore(const OldFile& old, const std::filesystem::path& target) {
    struct stat now {};
    if (sys.stat(target.c_str(), &now) != 0 && errno != ENOENT) throw SystemError("examine", target, target, true);
    if (IdentityOf(now) != IdentityOf(old) || now.st_ctim.tv_sec != old.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != old.st_ctim.tv_nsec) {
      throw CapsError::Because(reason::ChangedByAnother(target), CapsError::Kind::kChangedOnDisk);
    }
  }

  // A file with more names than this one (hard links), or one of another owner, keeps both only
  // when its bytes are rewritten where they stand: a new file put in its place would leave the
  // other names on the old bytes, and belong to us.
  bool KeptOnlyInPlace(const OldFile& old, const std::filesystem::path&) {
    return old.st_nlink > 1 || (::geteuid() != 0 && old.st_uid != ::geteuid());
  }
  InPlaceFile InPlace(const std::filesystem::path& target) { return InPlaceFile(target); }

  // Removes from `folder` what killed saves of `target` left: a name this program makes, judged
  // through a descriptor that does not follow links: a regular file with no other name,
  // owned by this user (or, as the superuser gives a new file the old one's owner, by the
  // target's), which no link in the folder and no data file of the save (`loaded`) leads to.
  void RemoveLeftovers(const std::filesystem::path& folder, const std::filesystem::path& target, const OldFile& old,
                       const std::vector<std::filesystem::path>& loaded) {
    const int fd = sys.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const auto close_dir = [](DIR* dir) { sys.closedir(dir); };
    const std::unique_ptr<DIR, decltype(close_dir)> dir(sys.fdopendir(fd), close_dir);
    if (!dir) {
      FdCalls::Close(fd);
      return;
    }
    const int at = ::dirfd(dir.get());
    const std::string prefix = TempPrefix(target);
    std::vector<std::pair<std::string, Identity>> found;
    std::vector<Identity> kept;
    while (const dirent* entry = sys.readdir(dir.get())) {
      struct stat st {};
      if (detail::IsTempName(std::string_view(entry->d_name), std::string_view(prefix))) {
        const Fd file(sys.open(at, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (file.valid() && sys.fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            (st.st_uid == ::geteuid() || (::geteuid() == 0 && st.st_uid == old.st_uid))) {
          found.emplace_back(entry->d_name, IdentityOf(st));
        }
      } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // Where a link leads; a file that cannot be looked at is no link.
        if (sys.stat((folder / entry->d_name).c_str(), &st) == 0) kept.push_back(IdentityOf(st));
      }
    }
    if (found.empty()) return;
    for (const std::filesystem::path& real : loaded) {
      struct stat st {};
      // One that cannot be looked at might be any of them.
      if (sys.stat(real.c_str(), &st) != 0) return;
      kept.push_back(IdentityOf(st));
    }
    for (const auto& [name, id] : found) {
      if (std::find(kept.begin(), kept.end(), id) == kept.end()) sys.unlinkat(at, name.c_str(), 0);
    }
  }

  // The new file has no name until it is complete, so a save that ends part-way, however it
  // ends, leaves nothing in the mod. Where the file system cannot make such a file, it is made
  // under its temporary name at once, and the next save that holds the lock removes it.
  TempFile MakeTemp(const std::filesystem::path& folder, const std::filesystem::path& target, const OldFile&) {
    TempFile temp;
  #ifdef __linux__
    // Unnamed (O_TMPFILE) until LinkTemp names it, where the file system has such files (not:
    // EOPNOTSUPP, or EISDIR from a system that predates them).
    temp.fd.Reset(sys.open_new(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const bool unnamed = temp.fd.get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR);
  #else
    const bool unnamed = false;
  #endif
    for (int tries = 0; !unnamed && temp.fd.get() < 0 && tries < 100; ++tries) {
      const std::filesystem::path name = folder / (TempPrefix(target) + detail::TempMark());
      temp.fd.Reset(sys.open_new(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (temp.fd.get() >= 0) temp.path = name;
      if (temp.fd.get() < 0 && errno != EEXIST) break;
    }
    if (temp.fd.get() < 0) temp.error = errno;
    return temp;
  }

  bool DeniesNewFiles(int error) { return error == EACCES || error == EPERM; }
  CapsError CannotMakeTemp(const std::filesystem::path& target, int error) {
    errno = error;
    return SystemError("create a temporary file beside", target, target, true);
  }

  // Gives the new file what the old one carries; false where its owner or attributes cannot be
  // given, and the old file is to be rewritten in place instead.
  bool GiveAttributes(const TempFile& temp, const std::filesystem::path& target, const OldFile& old) {
    // The new file takes the old one's owner and group where the system lets us (the superuser,
    // or a group we belong to).
    const struct stat made = caps::Examine(temp.fd.get(), temp.Shown(target));
    if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
      const uid_t owner = ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
      if (sys.fchown(temp.fd.get(), owner, old.st_gid) != 0) return false;
    }
    if (sys.fchmod(temp.fd.get(), old.st_mode & 07777) != 0) {
      throw SystemError("keep the permissions of", target, target, true);
    }
  #ifdef __linux__
    // So do its extended attributes, its access control list among them (a file system
    // without them has none to copy).
    if (!CopyAttributes(target, temp.fd.get())) return false;
    // A folder's default access control list gave the new file one as it was made; an old file
    // without one of its own must not gain it (a user shut out would read it again). Without
    // it, the permission bits are the old file's again.
    constexpr const char* kAccessList = "system.posix_acl_access";
    if (sys.getxattr(target.c_str(), kAccessList, nullptr, 0) < 0) {
      // Where it cannot be told, the old file is rewritten in place, which keeps what it has.
      if (errno != ENODATA && errno != ENOTSUP) return false;
      if (sys.fremovexattr(temp.fd.get(), kAccessList) != 0) return errno == ENODATA || errno == ENOTSUP;
      if (sys.fchmod(temp.fd.get(), old.st_mode & 07777) != 0) {
        throw SystemError("keep the permissions of", target, target, true);
      }
    }
  #endif
    return true;
  }

  // The new bytes on the disk; a file with a name is closed, one without stays open to be named.
  void WriteAndFlush(TempFile& temp, const std::filesystem::path& target,
                     const std::function<void(ByteSink&)>& produce) {
    WriteAll(temp.fd.get(), temp.Shown(target), target, produce);
    Sync(temp.fd.get(), temp.Shown(target), target);
    if (!temp.path.empty() && !temp.fd.Close()) throw SystemError("close", temp.path, target, true);
  }

  // Renames the new file over the target, `check` called right before: the name holds the old
  // file or the new one at every instant.
  template <typename Check>
  void RenameOver(TempFile& temp, [[maybe_unused]] const std::filesystem::path& folder,
                   const std::filesystem::path& target, Check check) {
    check();
  #ifdef __linux__
    if (temp.path.empty()) {
      // A file cannot be linked over another: it gets a name of its own, for the rename.
      temp.path = LinkTemp(temp.fd.get(), folder, target);
      if (!temp.fd.Close()) throw SystemError("close", temp.path, target, true);
    }
  #endif
    if (sys.rename(temp.path.c_str(), target.c_str()) != 0) {
      throw SystemError("replace", target, target, true);
    }
  }

  void Discard(TempFile& temp) { temp.Discard(); }

  // Makes the rename itself durable; a folder that cannot be synced still holds the new file.
  void Settle(TempFile&, const std::filesystem::path& folder) {
    Fd dir(sys.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) sys.fsync(dir.get());
  }
};

// The folder `file` is in.
std::filesystem::path FolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? "." : folder;
}

}  // namespace

void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                     const ReplaceCheck& still, const SaveLock& lock, const std::vector<std::filesystem::path>& loaded) {
  PosixFiles files;
  detail::ReplaceSafely(files, target, produce, still, lock, loaded);
}

SaveLock::~SaveLock() { Release(); }

// Closing a descriptor lets go of its lock.
void SaveLock::Release() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) FdCalls::Close(static_cast<int>(*it));
  held_.clear();
}

bool SaveLock::Covers(const std::filesystem::path& file) const {
  struct stat folder {};
  if (sys.stat(FolderOf(file).c_str(), &folder) != 0) return false;
  return std::any_of(held_.begin(), held_.end(), [&](std::intptr_t fd) {
    struct stat held {};
    return sys.fstat(static_cast<int>(fd), &held) == 0 && IdentityOf(held) == IdentityOf(folder);
  });
}

// flock rather than fcntl locks: these belong to the open file, not to the process, so two
// saves in one process exclude each other too, and closing some other descriptor of the same
// file never drops them. The system drops them when the process ends, and they leave no file.
// Being advisory, they keep out only our own saves; other programs never wait on them.
// The folder, not the file: a lock on a file is on what stands under its name, which a save
// (or another program) replaces by a rename, while the folder and the names in it stay. A
// file with other names is also locked itself: those names may be in folders another save
// locks, and such a file is only ever rewritten in place, so its lock stays with it.
SaveLock LockForSave(const std::vector<std::filesystem::path>& reals) {
  struct Lockable {
    Identity id;
    std::filesystem::path path;
    bool folder;
  };
  const auto deadline = std::chrono::steady_clock::now() + calls::lock_wait;
  SaveLock lock;
  // Planned by identity, then each opened and checked to be what was planned: what moved
  // meanwhile is planned again, so the order always holds.
  const bool taken = detail::RetryUntil(deadline, [&] {
    lock.Release();
    std::vector<Lockable> order;
    for (const std::filesystem::path& real : reals) {
      struct stat st {};
      if (sys.stat(FolderOf(real).c_str(), &st) == 0) order.push_back({IdentityOf(st), FolderOf(real), true});
      if (sys.stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        order.push_back({IdentityOf(st), real, false});
      }
    }
    std::sort(order.begin(), order.end(), [](const Lockable& a, const Lockable& b) { return a.id < b.id; });
    order.erase(std::unique(order.begin(), order.end(), [](const Lockable& a, const Lockable& b) { return a.id == b.id; }),
                order.end());
    for (const Lockable& each : order) {
      // Non-blocking, so a FIFO in a file's place cannot stop the save here.
      Fd fd(each.folder ? sys.open(AT_FDCWD, each.path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)
                        : OpenData(each.path, O_RDONLY, true));
      struct stat st {};
      // What cannot be opened is left to the checks.
      if (!fd.valid() || sys.fstat(fd.get(), &st) != 0) continue;
      if (IdentityOf(st) != each.id) return false;
      bool free = true;
      const bool got = detail::RetryUntil(deadline, [&] {
        if (sys.flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
        // A file system that cannot lock (some network mounts): the save goes ahead unlocked.
        free = errno == EWOULDBLOCK || errno == EINTR;
        return !free;
      });
      if (!got) {
        throw CapsError("another save kept " + Describe(each.path) + " locked too long", CapsError::Kind::kFailure,
                        reason::LockedTooLong(each.path, calls::lock_wait));
      }
      if (free) lock.held_.push_back(fd.Release());
    }
    return true;
  });
  if (!taken) {
    throw CapsError("the files to save kept moving", CapsError::Kind::kChangedOnDisk,
                    reason::ChangedByAnother(reals.empty() ? std::filesystem::path(".") : reals.front()));
  }
  return lock;
}

void calls::SetError(int error) { errno = error; }

std::span<calls::Entry* const> calls::Table() { return kTable; }

Cause CauseOf(int code) {
  switch (code) {
    case EACCES:
    case EPERM: return Cause::kPermissionDenied;
    case EROFS: return Cause::kReadOnly;
    case ETXTBSY:
    case EBUSY:
    // A lease its holder kept past the wait.
    case EWOULDBLOCK: return Cause::kInUse;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Cause::kDiskFull;
    case ENOENT:
    case ENOTDIR: return Cause::kNoSuchFile;
    case ENAMETOOLONG: return Cause::kPathTooLong;
    case EIO: return Cause::kIoError;
    case ENOMEM: return Cause::kNoMemory;
    default: return Cause::kOther;
  }
}

}  // namespace caps
