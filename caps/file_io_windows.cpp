// File access on Windows, with wide paths throughout. Every call a save makes goes through the
// test seam.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_bytes.h"
#include "caps/fault_seam.h"
#include "caps/file_io.h"
#include "caps/file_io_detail.h"
#include "caps/file_stamp.h"
#include "caps/reasons.h"

namespace caps {

using detail::Describe;
using seam::Call;

namespace {

// A failed call on `path`, with the last error's cause in the user's reason; `shown` is the
// data file the user knows (a temporary file's failure is its target's).
CapsError SystemError(const char* doing, const std::filesystem::path& path, const std::filesystem::path& shown,
                      bool writing, DWORD code = ::GetLastError()) {
  const int error = static_cast<int>(code);
  return CapsError(std::string("cannot ") + doing + " " + Describe(path) + ": Windows error " + std::to_string(error),
                   CapsError::Kind::kFailure,
                   writing ? reason::CannotWrite(shown, error) : reason::CannotRead(shown, error));
}

// Runs `system_call` unless the seam fails it, which sets the last error and gives `failed`.
template <typename SystemCall, typename Result = decltype(std::declval<SystemCall>()())>
Result Guarded(Call call, Result failed, SystemCall system_call) {
  if (const int error = seam::Before(call)) {
    ::SetLastError(static_cast<DWORD>(error));
    return failed;
  }
  return system_call();
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    bool ok = true;
    if (valid()) {
      ok = Guarded(Call::kClose, FALSE, [&] { return ::CloseHandle(handle_); }) != 0;
      // A handle the seam failed is closed all the same.
      if (!ok) ::CloseHandle(handle_);
    }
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
  HandleSink(HANDLE handle, std::filesystem::path path, std::filesystem::path shown, Call call)
      : ByteSink(false), handle_(handle), path_(std::move(path)), shown_(std::move(shown)), call_(call) {}

 protected:
  void WritePieces(const std::string_view* pieces, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      const char* data = pieces[i].data();
      std::size_t size = pieces[i].size();
      while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!Guarded(call_, FALSE, [&] { return ::WriteFile(handle_, data, chunk, &written, nullptr); }) ||
            written == 0) {
          throw SystemError("write", path_, shown_, true);
        }
        data += written;
        size -= written;
      }
    }
  }

 private:
  HANDLE handle_;
  std::filesystem::path path_;
  std::filesystem::path shown_;
  Call call_;
};

void WriteAll(HANDLE handle, const std::filesystem::path& path, const std::filesystem::path& shown,
              const std::function<void(ByteSink&)>& produce, Call call) {
  HandleSink sink(handle, path, shown, call);
  produce(sink);
  sink.Flush();
}

// Moves the end of the file to `size`: growing it reserves room, shrinking it cuts.
void SetEnd(HANDLE handle, const std::filesystem::path& path, std::uint64_t size, Call call) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
      !Guarded(call, FALSE, [&] { return ::SetEndOfFile(handle); })) {
    throw SystemError("set the size of", path, path, true);
  }
}

void Flush(HANDLE handle, const std::filesystem::path& path, const std::filesystem::path& shown, Call call) {
  if (!Guarded(call, FALSE, [&] { return ::FlushFileBuffers(handle); })) throw SystemError("flush", path, shown, true);
}

// Up to `room` bytes from the file's position; 0 at its end.
std::size_t ReadSome(HANDLE file, char* into, std::size_t room, const std::filesystem::path& path) {
  DWORD got = 0;
  const DWORD ask = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
  if (!Guarded(Call::kRead, FALSE, [&] { return ::ReadFile(file, into, ask, &got, nullptr); })) {
    throw SystemError("read", path, path, false);
  }
  return got;
}

// True for an open handle of a file on a disk: not a pipe, a console or another device.
// Throws CapsError when the handle's type cannot be found out.
bool IsDiskFile(HANDLE file, const std::filesystem::path& path) {
  const DWORD type = Guarded(Call::kStat, DWORD{FILE_TYPE_UNKNOWN}, [&] { return ::GetFileType(file); });
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) throw SystemError("examine", path, path, false);
  return type == FILE_TYPE_DISK;
}

// The whole of an open file on a disk, from its position on; more than the limit is refused
// before it is read, or as soon as a growing file passes it.
FileBytes ReadOpened(HANDLE file, const std::filesystem::path& path, FileBytes reuse = {},
                     const ReadProgress& progress = {}) {
  if (!IsDiskFile(file, path)) throw CapsError::Because(reason::NotRegular(path));
  LARGE_INTEGER size{};
  if (!Guarded(Call::kStat, FALSE, [&] { return ::GetFileSizeEx(file, &size); })) {
    throw SystemError("size", path, path, false);
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxDataFileBytes) throw CapsError::Because(reason::TooLarge(path));
  return detail::ReadWhole(std::move(reuse), static_cast<std::size_t>(size.QuadPart), progress,
                           [&](char* into, std::size_t room) { return ReadSome(file, into, room, path); },
                           [&] { throw CapsError::Because(reason::TooLarge(path)); });
}

// Virus scanners and indexers open a file just written for a moment; a step they block is
// tried again for up to two seconds before it counts as failed.
bool IsBusy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

template <typename Step>
bool RetriedWhileBusy(Step step) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    if (step()) return true;
    const DWORD error = ::GetLastError();
    if (!IsBusy(error) || std::chrono::steady_clock::now() >= give_up) {
      ::SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// False, with the last error a sharing violation, while another program holds `path` open
// without letting it be moved; true otherwise (whether the move will work is the move's to say).
bool FreeToMove(const std::filesystem::path& path) {
  Handle probe(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }));
  if (probe.valid() || ::GetLastError() != ERROR_SHARING_VIOLATION) return true;
  ::SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

// A handle that only names the file or folder (no reading or writing), whoever else has it open.
HANDLE OpenToName(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// How many names the file has; 1 when that cannot be found out (the save then replaces it as
// usual).
DWORD LinkCount(const std::filesystem::path& path) {
  Handle file(Guarded(Call::kStat, INVALID_HANDLE_VALUE, [&] { return OpenToName(path); }));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return 1;
  return info.nNumberOfLinks;
}

// For a file in a folder that denies new files. Its old bytes are kept in memory and put back
// if the rewrite fails, so an error leaves the old file; only a crash part-way mixes the two.
void RewriteInPlace(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                    const FileStamp* expected) {
  const std::uint64_t size = detail::CountBytes(produce);
  Handle file(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }));
  if (!file.valid()) throw SystemError("open", target, target, true);
  if (!IsDiskFile(file.get(), target)) {
    throw CapsError::Because(reason::NotRegular(target), CapsError::Kind::kChangedOnDisk);
  }
  const FileBytes old = ReadOpened(file.get(), target);
  // The bytes about to be overwritten are the ones to compare: nothing else can slip in.
  detail::CheckUnchanged(target, old, expected);
  // Room for every new byte before the first old one is overwritten: a full disk stops here.
  // Never shorter than the old bytes, which must still fit if they are put back.
  SetEnd(file.get(), target, size > old.size() ? size : old.size(), Call::kAllocate);
  auto put = [&](const std::function<void(ByteSink&)>& bytes, std::uint64_t length) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
      throw SystemError("seek in", target, target, true);
    }
    WriteAll(file.get(), target, target, bytes, Call::kWriteInPlace);
    SetEnd(file.get(), target, length, Call::kTruncate);
    Flush(file.get(), target, target, Call::kFlushInPlace);
  };
  try {
    put(produce, size);
  } catch (const CapsError&) {
    // Best effort: the old bytes fit where they stood, so putting them back needs no new room.
    try {
      put([&](ByteSink& sink) { sink.Write(old); }, old.size());
    } catch (const CapsError&) {
    }
    throw;
  }
  // The bytes are in place and flushed: a close that fails now takes nothing back, and
  // reporting it would leave the file new while the save says it is not.
  file.Close();
}

}  // namespace

std::filesystem::path FindEntryNoCase(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path exact = folder / name;
  // The file system matches without regard to case; ask it for the name as stored, so a save
  // replaces the file under that name.
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(exact.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return exact;
  ::FindClose(search);
  return folder / found.cFileName;
}

namespace {

// The final name Windows gives a handle, in the form that reaches the same file; none where
// the system cannot give one that long (Wine, past 260 characters).
std::optional<std::filesystem::path> FinalName(HANDLE file, const std::filesystem::path& path) {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < name.size()) {
      name.resize(length);
      break;
    }
    // Too small: the call says how much it needs, or (Wine, for paths past 260 characters)
    // fails; either way the longest path Windows has fits.
    const DWORD error = ::GetLastError();
    const bool too_small = length > 0 || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_INSUFFICIENT_BUFFER ||
                           error == ERROR_MORE_DATA;
    if (!too_small) throw SystemError("resolve", path, path, false, error);
    if (name.size() > 32768) return std::nullopt;
    name.resize(length > 0 ? length + 1 : 32769);
  }
  // "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share. The prefix goes only where the
  // path means the same without it: a name ending in a dot or a blank, a reserved name or a
  // long path need it, and without it Windows would reach another file (a sibling "mod" for
  // "mod.") or none.
  const bool unc = name.rfind(L"\\\\?\\UNC\\", 0) == 0;
  const bool prefixed = unc || name.rfind(L"\\\\?\\", 0) == 0;
  if (!prefixed) return std::filesystem::path(name);
  const std::wstring plain = unc ? L"\\\\" + name.substr(8) : name.substr(4);
  if (plain.size() >= MAX_PATH) return std::filesystem::path(name);
  // Windows drops a dot or blank at the end of any part of a path without the prefix.
  for (std::size_t i = 1; i <= plain.size(); ++i) {
    const bool part_ends = i == plain.size() || plain[i] == L'\\';
    if (part_ends && (plain[i - 1] == L'.' || plain[i - 1] == L' ')) return std::filesystem::path(name);
  }
  std::wstring full(MAX_PATH, L'\0');
  const DWORD full_length = ::GetFullPathNameW(plain.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (full_length == 0 || full_length >= full.size()) return std::filesystem::path(name);
  full.resize(full_length);
  // Anything else the name rules would change (a reserved name such as CON) keeps it too.
  return std::filesystem::path(full == plain ? plain : name);
}

// Which file a handle is: its volume and its number there.
std::optional<std::pair<DWORD, ULONGLONG>> FileId(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return std::pair<DWORD, ULONGLONG>{info.dwVolumeSerialNumber,
                                      (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  // Opening with backup semantics reaches folders too; the handle names the final file after
  // every symbolic link and junction on the way.
  Handle file(Guarded(Call::kResolve, INVALID_HANDLE_VALUE, [&] { return OpenToName(path); }));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("resolve", path, path, false, error);
  }
  const std::optional<std::filesystem::path> final_name = FinalName(file.get(), path);
  if (!final_name) return path;
  // The name must lead back to the same file: Wine, for one, drops a trailing dot from the
  // final name, which then names a sibling. Such a path is kept as it was given.
  const Handle again(OpenToName(*final_name));
  const auto id = FileId(file.get());
  if (!again.valid() || !id || FileId(again.get()) != id) return path;
  return final_name;
}

char* detail::TakeMemory(std::size_t size, std::size_t& capacity) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  capacity = (size + info.dwPageSize - 1) / info.dwPageSize * info.dwPageSize;
  void* const memory = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<char*>(memory);
}

void detail::GiveBackMemory(char* data, std::size_t) { ::VirtualFree(data, 0, MEM_RELEASE); }

FileBytes ReadFileBytes(const std::filesystem::path& path, FileBytes reuse, const ReadProgress& progress) {
  // Looked at before it is opened: a folder cannot be opened as a file, and would only say
  // "access denied".
  const DWORD attributes = Guarded(Call::kStat, INVALID_FILE_ATTRIBUTES, [&] {
    return ::GetFileAttributesW(path.c_str());
  });
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) throw CapsError::Because(reason::Missing(path));
    throw SystemError("examine", path, path, false, error);
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw CapsError::Because(reason::NotRegular(path));
  }
  // Others may read the file meanwhile, but not write it.
  Handle file(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) throw CapsError::Because(reason::Missing(path));
    throw SystemError("open", path, path, false, error);
  }
  return ReadOpened(file.get(), path, std::move(reuse), progress);
}

std::optional<FileStamp> StampOnDisk(const std::filesystem::path& path, std::optional<std::uint64_t> expected_size) {
  const DWORD attributes = Guarded(Call::kStat, INVALID_FILE_ATTRIBUTES, [&] {
    return ::GetFileAttributesW(path.c_str());
  });
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("examine", path, path, false, error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  Handle file(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("open", path, path, false, error);
  }
  if (!IsDiskFile(file.get(), path)) return std::nullopt;
  LARGE_INTEGER size{};
  if (!Guarded(Call::kStat, FALSE, [&] { return ::GetFileSizeEx(file.get(), &size); })) {
    throw SystemError("size", path, path, false);
  }
  if (expected_size && static_cast<std::uint64_t>(size.QuadPart) != *expected_size) {
    return FileStamp{static_cast<std::uint64_t>(size.QuadPart), 0, 0};
  }
  StampMaker maker;
  FileBytes piece = detail::PieceBuffer();
  for (std::size_t n; (n = ReadSome(file.get(), piece.data(), piece.size(), path)) > 0;) {
    maker.Add(std::string_view(piece.data(), n));
  }
  return maker.Finish();
}

void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                     const FileStamp* expected) {
  const DWORD attributes = Guarded(Call::kStat, INVALID_FILE_ATTRIBUTES, [&] {
    return ::GetFileAttributesW(target.c_str());
  });
  bool existed = true;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      throw SystemError("examine", target, target, true, error);
    }
    existed = false;
  }
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) throw CapsError::Because(reason::ReadOnly(target));
  // A file with more names than this one (hard links) keeps them only when its bytes are
  // rewritten where they stand: a new file put in its place would leave the others on the old
  // bytes.
  if (existed && LinkCount(target) > 1) {
    RewriteInPlace(target, produce, expected);
    return;
  }

  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = L".";
  std::filesystem::path temp_path;
  Handle temp(INVALID_HANDLE_VALUE);
  DWORD create_error = 0;
  for (unsigned attempt = 0; attempt < 100 && !temp.valid(); ++attempt) {
    temp_path = folder / (L"." + target.filename().native() + L".musterly-" +
                          std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
    temp.Reset(Guarded(Call::kCreateTemp, INVALID_HANDLE_VALUE, [&] {
      return ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }));
    create_error = temp.valid() ? 0 : ::GetLastError();
    if (create_error != ERROR_FILE_EXISTS) break;
  }

  if (!temp.valid()) {
    // Only a folder that denies new files, holding a file we may write, is rewritten in place;
    // a full disk or a failing one is an error that leaves the file alone.
    if (create_error == ERROR_ACCESS_DENIED && existed) {
      RewriteInPlace(target, produce, expected);
      return;
    }
    throw SystemError("create a temporary file beside", target, target, true, create_error);
  }

  try {
    WriteAll(temp.get(), temp_path, target, produce, Call::kWrite);
    Flush(temp.get(), temp_path, target, Call::kFlush);
    if (!temp.Close()) throw SystemError("close", temp_path, target, true);
    // Another program may have written the file while the new bytes went to the disk.
    if (expected) detail::CheckUnchanged(target, StampOnDisk(target, expected->size), *expected);
    // ReplaceFileW keeps the target's name, attributes and security; a missing target is
    // simply moved into place.
    const bool replaced = RetriedWhileBusy([&] {
      // Waiting until both files may be moved spares failed attempts, which under Wine leave a
      // file of their own behind.
      if (!FreeToMove(temp_path) || (existed && !FreeToMove(target))) return false;
      bool done = false;
      if (existed) {
        done = Guarded(Call::kRename, FALSE, [&] {
                 return ::ReplaceFileW(target.c_str(), temp_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                       nullptr, nullptr);
               }) != 0;
        if (!done) {
          const DWORD error = ::GetLastError();
          Guarded(Call::kSetMode, FALSE, [&] { return ::SetFileAttributesW(temp_path.c_str(), attributes); });
          ::SetLastError(error);
          if (IsBusy(error)) return false;
        }
      }
      return done || Guarded(Call::kRename, FALSE, [&] {
               return ::MoveFileExW(temp_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
             }) != 0;
    });
    if (!replaced) throw SystemError("replace", target, target, true);
  } catch (...) {
    temp.Close();
    RetriedWhileBusy([&] { return Guarded(Call::kRemove, FALSE, [&] { return ::DeleteFileW(temp_path.c_str()); }) != 0; });
    throw;
  }
}

SaveLock::~SaveLock() { Release(); }

void SaveLock::Release() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    const auto mutex = reinterpret_cast<HANDLE>(*it);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  }
  held_.clear();
}

// A named mutex per file, named after its final path: Windows lets go of it when the process
// ends (the next owner is told it was abandoned, and takes it), it leaves no file in the mod, and
// unlike a lock on the file's bytes it keeps no reader out. Its name holds a hash of the path,
// as a name may not hold backslashes and has a length limit. "Local\" is this log-on session.
SaveLock LockForSave(const std::vector<std::filesystem::path>& reals) {
  std::vector<std::pair<std::wstring, std::filesystem::path>> names;  // and the file each locks
  for (const std::filesystem::path& real : reals) {
    std::wstring upper = real.native();
    if (!upper.empty()) ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    StampMaker hash;
    hash.Add(std::string_view(reinterpret_cast<const char*>(upper.data()), upper.size() * sizeof(wchar_t)));
    const FileStamp stamp = hash.Finish();
    std::wstring name = L"Local\\musterly-save-";
    for (const std::uint64_t half : {stamp.hash_high, stamp.hash_low}) {
      for (int shift = 60; shift >= 0; shift -= 4) name.push_back(L"0123456789abcdef"[(half >> shift) & 0xF]);
    }
    names.emplace_back(std::move(name), real);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              names.end());
  const auto deadline = std::chrono::steady_clock::now() + seam::lock_wait;
  SaveLock lock;
  for (const auto& [name, real] : names) {
    const HANDLE mutex = Guarded(Call::kLock, HANDLE{nullptr}, [&] { return ::CreateMutexW(nullptr, FALSE, name.c_str()); });
    if (mutex == nullptr) throw SystemError("make the save lock of", real, real, true);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(std::max<long long>(0, left.count())));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      ::CloseHandle(mutex);
      throw CapsError("another save kept the lock too long", CapsError::Kind::kFailure, reason::LockedTooLong(real, seam::lock_wait));
    }
    lock.held_.push_back(reinterpret_cast<std::intptr_t>(mutex));
  }
  return lock;
}

Cause CauseOf(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_ACCESS_DENIED: return Cause::kPermissionDenied;
    case ERROR_WRITE_PROTECT: return Cause::kReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED: return Cause::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return Cause::kDiskFull;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Cause::kNoSuchFile;
    case ERROR_FILENAME_EXCED_RANGE: return Cause::kPathTooLong;
    case ERROR_IO_DEVICE:
    case ERROR_CRC: return Cause::kIoError;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Cause::kNoMemory;
    default: return Cause::kOther;
  }
}

}  // namespace caps
