// File access on POSIX systems and on Windows.
#include "caps/file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "caps/caps_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace caps {

namespace {

constexpr std::size_t kSinkBuffer = 1 << 20;
// A piece of a read that is handed on while it is still in the processor's cache.
constexpr std::size_t kReadPiece = 256 << 10;
// Pieces gathered into one write: the usual limit of a writev call.
constexpr std::size_t kSinkPieces = 1024;

// UTF-8 on every platform: a Windows path may hold letters the ANSI code page cannot show.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Describe(const std::filesystem::path& path) {
  // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "'" + text + "'".
  std::string quoted(1, '\'');
  quoted.append(Utf8(path)).push_back('\'');
  return quoted;
}

#ifndef _WIN32
std::string ErrnoText() { return std::strerror(errno); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows leaves this to its file system.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}
#endif

}  // namespace

void ByteSink::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (buffer_.size() + bytes.size() > kSinkBuffer) {
    Flush();
    if (bytes.size() >= kSinkBuffer) {
      WritePieces(&bytes, 1);
      return;
    }
  }
  if (!pieces_.empty() && !pieces_.back().kept && pieces_.back().at + pieces_.back().size == buffer_.size()) {
    pieces_.back().size += bytes.size();
  } else {
    pieces_.push_back({nullptr, buffer_.size(), bytes.size()});
  }
  buffer_.append(bytes);
  if (pieces_.size() >= kSinkPieces) Flush();
}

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
  WritePieces(views_.data(), views_.size());
  buffer_.clear();
}

namespace {

// Reads a whole file through `read_some` (bytes into a buffer, 0 at the end). The size is a
// hint only: a file that grows or shrinks while read is still read whole. The probe for more
// goes to a small buffer, so the usual file is never copied to grow it.
template <typename ReadSome>
std::string ReadWhole(std::string bytes, std::size_t size_hint, const ReadProgress& progress, ReadSome read_some) {
  if (bytes.capacity() < size_hint) {
    bytes = std::string();
    bytes.reserve(size_hint);
    AdviseLargeBuffer(bytes.data(), bytes.capacity());
  }
  // The old bytes stay until the read overwrites them: only growth is filled with zeros first,
  // so a buffer reused for a file of the same size is written once, not twice.
  bytes.resize(size_hint);
  std::size_t filled = 0;
  char probe[4096];
  const std::size_t piece = progress ? kReadPiece : bytes.size();
  while (true) {
    const bool full = filled == bytes.size();
    const std::size_t got = full ? read_some(probe, sizeof probe)
                                 : read_some(bytes.data() + filled, std::min(bytes.size() - filled, piece));
    if (got == 0) break;
    if (full) {
      bytes.append(probe, got);
      filled = bytes.size();
    } else {
      filled += got;
    }
    if (progress) progress(bytes, filled);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::filesystem::path FindEntryNoCase(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path exact = folder / name;
#ifdef _WIN32
  // The file system matches without regard to case; ask it for the name as stored, so a save
  // replaces the file under that name.
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(exact.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return exact;
  ::FindClose(search);
  return folder / found.cFileName;
#else
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
  std::optional<std::string> best;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = Utf8(it->path().filename());
    if (EqualNoCase(entry, name) && (!best || entry < *best)) best = std::move(entry);
  }
  return best ? folder / std::filesystem::path(std::u8string(best->begin(), best->end())) : exact;
#endif
}

void AdviseLargeBuffer([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 4 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

#ifndef _WIN32

namespace {

class FdSink : public ByteSink {
 public:
  FdSink(int fd, std::filesystem::path path) : ByteSink(true), fd_(fd), path_(std::move(path)) {}

 protected:
  void WritePieces(const std::string_view* pieces, std::size_t count) override {
    iov_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      iov_[i].iov_base = const_cast<char*>(pieces[i].data());
      iov_[i].iov_len = pieces[i].size();
    }
    std::size_t first = 0;
    while (first < count) {
      const ssize_t n = ::writev(fd_, iov_.data() + first, static_cast<int>(std::min(count - first, kMaxIov)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw CapsError("cannot write " + Describe(path_) + ": " + ErrnoText());
      // A short write leaves the rest of the pieces, the first perhaps in part.
      auto written = static_cast<std::size_t>(n);
      while (first < count && written >= iov_[first].iov_len) written -= iov_[first++].iov_len;
      if (written > 0) {
        iov_[first].iov_base = static_cast<char*>(iov_[first].iov_base) + written;
        iov_[first].iov_len -= written;
      }
    }
  }

  static constexpr std::size_t kMaxIov =
#ifdef IOV_MAX
      IOV_MAX;
#else
      16;  // the least POSIX allows
#endif

 private:
  int fd_;
  std::filesystem::path path_;
  std::vector<iovec> iov_;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Follows a chain of symlinks to the file it ends in, so the link itself survives the save.
std::filesystem::path ResolveLinks(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) throw CapsError("cannot follow the link " + Describe(path));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  throw CapsError("too many links at " + Describe(path));
}

void WriteAndSync(int fd, const std::filesystem::path& path, const std::function<void(ByteSink&)>& produce) {
  FdSink sink(fd, path);
  produce(sink);
  sink.Flush();
  if (::fsync(fd) != 0) throw CapsError("cannot flush " + Describe(path) + ": " + ErrnoText());
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& path, std::string reuse, const ReadProgress& progress) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw CapsError("cannot open " + Describe(path) + ": " + ErrnoText());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CapsError(Describe(path) + " is not a readable file");
  }
  return ReadWhole(std::move(reuse), static_cast<std::size_t>(st.st_size), progress, [&](char* into, std::size_t room) {
    while (true) {
      const ssize_t n = ::read(fd.get(), into, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw CapsError("cannot read " + Describe(path) + ": " + ErrnoText());
    }
  });
}

void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce) {
  const std::filesystem::path real = ResolveLinks(target);
  struct stat st {};
  const bool existed = ::stat(real.c_str(), &st) == 0;
  // The owner-write bit counts even for the superuser, whom access() would let write.
  if (existed && ((st.st_mode & S_IWUSR) == 0 || ::access(real.c_str(), W_OK) != 0)) {
    throw CapsError(Describe(real) + " is read-only");
  }

  std::filesystem::path folder = real.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp_leaf(1, '.');
  temp_leaf.append(real.filename().string()).append(".musterly-XXXXXX");
  const std::string pattern = (folder / temp_leaf).string();
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  Fd temp(::mkstemp(temp_name.data()));

  if (temp.get() < 0) {
    // A folder we may not create files in, holding a file we may write: rewrite it in place.
    Fd fd(::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw CapsError("cannot create " + Describe(real) + ": " + ErrnoText());
    WriteAndSync(fd.get(), real, produce);
    if (fd.Close() != 0) throw CapsError("cannot close " + Describe(real) + ": " + ErrnoText());
    return;
  }

  const std::filesystem::path temp_path(temp_name.data());
  try {
    if (existed) {
      // Best effort: only the superuser may hand the file back to its owner, and a file system
      // without owners refuses; neither is worth losing the save over.
      if (::geteuid() == 0) (void)!::fchown(temp.get(), st.st_uid, st.st_gid);
      if (::fchmod(temp.get(), st.st_mode & 07777) != 0) {
        throw CapsError("cannot keep the permissions of " + Describe(real) + ": " + ErrnoText());
      }
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(temp.get(), 0666 & ~mask);
    }
    WriteAndSync(temp.get(), temp_path, produce);
    if (temp.Close() != 0) throw CapsError("cannot close " + Describe(temp_path) + ": " + ErrnoText());
    if (::rename(temp_path.c_str(), real.c_str()) != 0) {
      throw CapsError("cannot replace " + Describe(real) + ": " + ErrnoText());
    }
  } catch (...) {
    temp.Close();
    ::unlink(temp_path.c_str());
    throw;
  }
  // Make the rename itself durable; a folder that cannot be synced still holds the new file.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

#else  // _WIN32

namespace {

std::string LastErrorText() { return "Windows error " + std::to_string(::GetLastError()); }

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    const bool ok = !valid() || ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

class HandleSink : public ByteSink {
 public:
  // Not gathering: Windows has no cheap write of many small pieces, so they are copied into
  // the buffer and go out in large writes.
  HandleSink(HANDLE handle, std::filesystem::path path) : ByteSink(false), handle_(handle), path_(std::move(path)) {}

 protected:
  void WritePieces(const std::string_view* pieces, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      const char* data = pieces[i].data();
      std::size_t size = pieces[i].size();
      while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
          throw CapsError("cannot write " + Describe(path_) + ": " + LastErrorText());
        }
        data += written;
        size -= written;
      }
    }
  }

 private:
  HANDLE handle_;
  std::filesystem::path path_;
};

void WriteAndFlush(HANDLE handle, const std::filesystem::path& path, const std::function<void(ByteSink&)>& produce) {
  HandleSink sink(handle, path);
  produce(sink);
  sink.Flush();
  if (!::SetEndOfFile(handle) || !::FlushFileBuffers(handle)) {
    throw CapsError("cannot flush " + Describe(path) + ": " + LastErrorText());
  }
}

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& path, std::string reuse, const ReadProgress& progress) {
  // Others may read the file meanwhile, but not write it.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) throw CapsError("cannot open " + Describe(path) + ": " + LastErrorText());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) throw CapsError("cannot size " + Describe(path) + ": " + LastErrorText());
  const auto size_hint = static_cast<std::size_t>(size.QuadPart);
  return ReadWhole(std::move(reuse), size_hint, progress, [&](char* into, std::size_t room) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), into, room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room), &got, nullptr)) {
      throw CapsError("cannot read " + Describe(path) + ": " + LastErrorText());
    }
    return static_cast<std::size_t>(got);
  });
}

void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) throw CapsError(Describe(target) + " is read-only");

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = L".";
  std::filesystem::path temp_path;
  Handle temp(INVALID_HANDLE_VALUE);
  for (unsigned attempt = 0; attempt < 100 && !temp.valid(); ++attempt) {
    temp_path = folder / (L"." + target.filename().native() + L".musterly-" +
                          std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
    temp.Reset(::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (!temp.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }

  if (!temp.valid()) {
    // A folder we may not create files in, holding a file we may write: rewrite it in place.
    Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw CapsError("cannot create " + Describe(target) + ": " + LastErrorText());
    WriteAndFlush(file.get(), target, produce);
    if (!file.Close()) throw CapsError("cannot close " + Describe(target) + ": " + LastErrorText());
    return;
  }

  try {
    WriteAndFlush(temp.get(), temp_path, produce);
    if (!temp.Close()) throw CapsError("cannot close " + Describe(temp_path) + ": " + LastErrorText());
    // ReplaceFileW keeps the target's name, attributes and security; a missing target is
    // simply moved into place.
    bool replaced = false;
    if (existed) {
      replaced = ::ReplaceFileW(target.c_str(), temp_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                nullptr, nullptr) != 0;
      if (!replaced) ::SetFileAttributesW(temp_path.c_str(), attributes);
    }
    if (!replaced &&
        !::MoveFileExW(temp_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw CapsError("cannot replace " + Describe(target) + ": " + LastErrorText());
    }
  } catch (...) {
    temp.Close();
    ::DeleteFileW(temp_path.c_str());
    throw;
  }
}

#endif

}  // namespace caps
