// File access on Windows, with wide paths throughout. Every call a save makes goes through the
// test seam.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caps/caps_error.h"
#include "caps/fault_seam.h"
#include "caps/file_io.h"
#include "caps/file_io_detail.h"
#include "caps/file_stamp.h"

namespace caps {

using detail::Describe;
using seam::Call;

namespace {

std::string LastErrorText() { return "Windows error " + std::to_string(::GetLastError()); }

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
  HandleSink(HANDLE handle, std::filesystem::path path, Call call)
      : ByteSink(false), handle_(handle), path_(std::move(path)), call_(call) {}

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
  Call call_;
};

void WriteAll(HANDLE handle, const std::filesystem::path& path, const std::function<void(ByteSink&)>& produce,
              Call call) {
  HandleSink sink(handle, path, call);
  produce(sink);
  sink.Flush();
}

// Moves the end of the file to `size`: growing it reserves room, shrinking it cuts.
void SetEnd(HANDLE handle, const std::filesystem::path& path, std::uint64_t size, Call call) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
      !Guarded(call, FALSE, [&] { return ::SetEndOfFile(handle); })) {
    throw CapsError("cannot set the size of " + Describe(path) + ": " + LastErrorText());
  }
}

void Flush(HANDLE handle, const std::filesystem::path& path, Call call) {
  if (!Guarded(call, FALSE, [&] { return ::FlushFileBuffers(handle); })) {
    throw CapsError("cannot flush " + Describe(path) + ": " + LastErrorText());
  }
}

// Up to `room` bytes from the file's position; 0 at its end.
std::size_t ReadSome(HANDLE file, char* into, std::size_t room, const std::filesystem::path& path) {
  DWORD got = 0;
  const DWORD ask = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
  if (!Guarded(Call::kRead, FALSE, [&] { return ::ReadFile(file, into, ask, &got, nullptr); })) {
    throw CapsError("cannot read " + Describe(path) + ": " + LastErrorText());
  }
  return got;
}

// The whole of an open file, from its position on.
std::string ReadOpened(HANDLE file, const std::filesystem::path& path, std::string reuse = {},
                       const ReadProgress& progress = {}) {
  LARGE_INTEGER size{};
  if (!Guarded(Call::kStat, FALSE, [&] { return ::GetFileSizeEx(file, &size); })) {
    throw CapsError("cannot size " + Describe(path) + ": " + LastErrorText());
  }
  return detail::ReadWhole(std::move(reuse), static_cast<std::size_t>(size.QuadPart), progress,
                           [&](char* into, std::size_t room) { return ReadSome(file, into, room, path); });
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

// For a file in a folder that denies new files. Its old bytes are kept in memory and put back
// if the rewrite fails, so an error leaves the old file; only a crash part-way mixes the two.
void RewriteInPlace(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                    const FileStamp* expected) {
  const std::uint64_t size = detail::CountBytes(produce);
  Handle file(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }));
  if (!file.valid()) throw CapsError("cannot open " + Describe(target) + ": " + LastErrorText());
  const std::string old = ReadOpened(file.get(), target);
  // The bytes about to be overwritten are the ones to compare: nothing else can slip in.
  detail::CheckUnchanged(target, old, expected);
  // Room for every new byte before the first old one is overwritten: a full disk stops here.
  // Never shorter than the old bytes, which must still fit if they are put back.
  SetEnd(file.get(), target, size > old.size() ? size : old.size(), Call::kAllocate);
  auto put = [&](const std::function<void(ByteSink&)>& bytes, std::uint64_t length) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
      throw CapsError("cannot seek in " + Describe(target) + ": " + LastErrorText());
    }
    WriteAll(file.get(), target, bytes, Call::kWriteInPlace);
    SetEnd(file.get(), target, length, Call::kTruncate);
    Flush(file.get(), target, Call::kFlushInPlace);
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

std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  // Opening with backup semantics reaches folders too; the handle names the final file after
  // every symbolic link and junction on the way.
  Handle file(Guarded(Call::kResolve, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw CapsError("cannot resolve " + Describe(path) + ": " + LastErrorText());
  }
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) throw CapsError("cannot resolve " + Describe(path) + ": " + LastErrorText());
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length + 1);
  }
  // "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::filesystem::path(L"\\\\" + name.substr(8));
  if (name.rfind(L"\\\\?\\", 0) == 0) return std::filesystem::path(name.substr(4));
  return std::filesystem::path(name);
}

std::string ReadFileBytes(const std::filesystem::path& path, std::string reuse, const ReadProgress& progress) {
  // Others may read the file meanwhile, but not write it.
  Handle file(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }));
  if (!file.valid()) throw CapsError("cannot open " + Describe(path) + ": " + LastErrorText());
  return ReadOpened(file.get(), path, std::move(reuse), progress);
}

std::optional<FileStamp> StampOnDisk(const std::filesystem::path& path) {
  const DWORD attributes = Guarded(Call::kStat, INVALID_FILE_ATTRIBUTES, [&] {
    return ::GetFileAttributesW(path.c_str());
  });
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw CapsError("cannot examine " + Describe(path) + ": " + LastErrorText());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  Handle file(Guarded(Call::kOpen, INVALID_HANDLE_VALUE, [&] {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw CapsError("cannot open " + Describe(path) + ": " + LastErrorText());
  }
  StampMaker maker;
  std::vector<char> piece(detail::kReadPiece);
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
      throw CapsError("cannot examine " + Describe(target) + ": " + LastErrorText());
    }
    existed = false;
  }
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) throw CapsError(Describe(target) + " is read-only");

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
    throw CapsError("cannot create a temporary file beside " + Describe(target) + ": Windows error " +
                    std::to_string(create_error));
  }

  try {
    WriteAll(temp.get(), temp_path, produce, Call::kWrite);
    Flush(temp.get(), temp_path, Call::kFlush);
    if (!temp.Close()) throw CapsError("cannot close " + Describe(temp_path) + ": " + LastErrorText());
    // Another program may have written the file while the new bytes went to the disk.
    if (expected) detail::CheckUnchanged(target, StampOnDisk(target), *expected);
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
    if (!replaced) throw CapsError("cannot replace " + Describe(target) + ": " + LastErrorText());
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
  std::vector<std::wstring> names;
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
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const auto deadline = std::chrono::steady_clock::now() + seam::lock_wait;
  SaveLock lock;
  for (const std::wstring& name : names) {
    const HANDLE mutex = Guarded(Call::kLock, HANDLE{nullptr}, [&] { return ::CreateMutexW(nullptr, FALSE, name.c_str()); });
    if (mutex == nullptr) throw CapsError("cannot make the save lock: " + LastErrorText());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(std::max<long long>(0, left.count())));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      ::CloseHandle(mutex);
      throw CapsError("another save kept the lock too long");
    }
    lock.held_.push_back(reinterpret_cast<std::intptr_t>(mutex));
  }
  return lock;
}

}  // namespace caps
