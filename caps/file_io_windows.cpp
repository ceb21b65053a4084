// File access on Windows, with wide paths throughout. Every system call a save makes is an
// entry of one table (calls::Table), through which the code reaches it.
#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cwchar>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caps/call_table.h"
#include "caps/caps_error.h"
#include "caps/file_bytes.h"
#include "caps/file_io.h"
#include "caps/file_io_detail.h"
#include "caps/file_stamp.h"
#include "caps/open_folder.h"
#include "caps/reasons.h"
#include "caps/utf8_path.h"

namespace caps {

using calls::Call;
using detail::Describe;

namespace {

// Each Windows call a save makes, once. Where a call gives its error as its result (the
// security calls), the entry gives TRUE or FALSE and the error as the last error, as the others.
struct WindowsCalls {
  static BOOL Told(DWORD error) {
    ::SetLastError(error);
    return error == ERROR_SUCCESS;
  }
  static BOOL SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS which, void* info, DWORD size) {
    return ::SetFileInformationByHandle(file, which, info, size);
  }
  // The kernel's name of an open file (ObjectNameInformation, a UNICODE_STRING first). Looked up
  // by name: ntdll.dll is in every process, and its import library is not one MinGW links.
  static BOOL ObjectName(HANDLE file, void* into, ULONG room) {
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    ULONG length = 0;
    return Told(query != nullptr && query(file, 1, into, room, &length) == 0 ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED);
  }

  // Opening what is there: a data file, a folder, a name judged without following a link.
  Call<HANDLE(const wchar_t*, DWORD, DWORD, DWORD)> open{
      "CreateFileW", [](const wchar_t* path, DWORD access, DWORD share, DWORD flags) {
        return ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
      }, INVALID_HANDLE_VALUE};
  // Making the temporary file, shared with nobody, with its attributes.
  Call<HANDLE(const wchar_t*, DWORD, DWORD)> open_new{
      "CreateFileW new", [](const wchar_t* path, DWORD access, DWORD kept) {
        return ::CreateFileW(path, access, 0, nullptr, CREATE_NEW, kept, nullptr);
      }, INVALID_HANDLE_VALUE, true};
  Call<BOOL(HANDLE, void*, DWORD, DWORD*)> read{
      "ReadFile", [](HANDLE file, void* into, DWORD room, DWORD* got) { return ::ReadFile(file, into, room, got, nullptr); },
      FALSE};
  Call<BOOL(HANDLE, const void*, DWORD, DWORD*)> write{
      "WriteFile", [](HANDLE file, const void* from, DWORD size, DWORD* written) {
        return ::WriteFile(file, from, size, written, nullptr);
      }, FALSE, true};
  // To `at` bytes from the start.
  Call<BOOL(HANDLE, LONGLONG)> seek{"SetFilePointerEx", [](HANDLE file, LONGLONG at) {
                                      LARGE_INTEGER to{};
                                      to.QuadPart = at;
                                      return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
                                    }, FALSE};
  Call<BOOL(HANDLE)> set_end{"SetEndOfFile", [](HANDLE file) { return ::SetEndOfFile(file); }, FALSE};
  Call<BOOL(HANDLE)> flush{"FlushFileBuffers", [](HANDLE file) { return ::FlushFileBuffers(file); }, FALSE};
  // A network file system may report only now that the bytes found no room.
  Call<BOOL(HANDLE)> close{"CloseHandle", [](HANDLE handle) { return ::CloseHandle(handle); }, FALSE, true};
  Call<DWORD(HANDLE)> file_type{"GetFileType", [](HANDLE file) { return ::GetFileType(file); }, FILE_TYPE_UNKNOWN};
  Call<BOOL(HANDLE, LARGE_INTEGER*)> file_size{
      "GetFileSizeEx", [](HANDLE file, LARGE_INTEGER* size) { return ::GetFileSizeEx(file, size); }, FALSE};
  Call<DWORD(const wchar_t*)> attributes{
      "GetFileAttributesW", [](const wchar_t* path) { return ::GetFileAttributesW(path); }, INVALID_FILE_ATTRIBUTES};
  Call<BOOL(const wchar_t*, WIN32_FILE_ATTRIBUTE_DATA*)> attribute_data{
      "GetFileAttributesExW", [](const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
        return ::GetFileAttributesExW(path, GetFileExInfoStandard, data);
      }, FALSE};
  Call<BOOL(HANDLE, BY_HANDLE_FILE_INFORMATION*)> information{
      "GetFileInformationByHandle",
      [](HANDLE file, BY_HANDLE_FILE_INFORMATION* info) { return ::GetFileInformationByHandle(file, info); }, FALSE};
  Call<DWORD(HANDLE, wchar_t*, DWORD)> final_path{
      "GetFinalPathNameByHandleW", [](HANDLE file, wchar_t* into, DWORD room) {
        return ::GetFinalPathNameByHandleW(file, into, room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      }, 0};
  Call<BOOL(HANDLE, void*, ULONG)> object_name{"NtQueryObject", ObjectName, FALSE};
  Call<DWORD(const wchar_t*, DWORD, wchar_t*)> full_path{
      "GetFullPathNameW",
      [](const wchar_t* path, DWORD room, wchar_t* into) { return ::GetFullPathNameW(path, room, into, nullptr); }, 0};
  // The owner or the access rules (DACL) of an open file or of a file by name, in memory that
  // `descriptor` owns (LocalFree).
  Call<BOOL(HANDLE, SECURITY_INFORMATION, PSID*, PACL*, PSECURITY_DESCRIPTOR*)> security{
      "GetSecurityInfo", [](HANDLE file, SECURITY_INFORMATION what, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
        return Told(::GetSecurityInfo(file, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr, descriptor));
      }, FALSE};
  Call<BOOL(const wchar_t*, SECURITY_INFORMATION, PSID*, PACL*, PSECURITY_DESCRIPTOR*)> named_security{
      "GetNamedSecurityInfoW",
      [](const wchar_t* path, SECURITY_INFORMATION what, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
        return Told(::GetNamedSecurityInfoW(path, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr, descriptor));
      }, FALSE};
  Call<BOOL(HANDLE, SECURITY_INFORMATION, PACL)> set_security{
      "SetSecurityInfo", [](HANDLE file, SECURITY_INFORMATION what, PACL dacl) {
        return Told(::SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr));
      }, FALSE};
  // Renaming the open temporary file over the target; marking an open file for deletion; its
  // creation time.
  Call<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> rename{
      "SetFileInformationByHandle rename", SetInformation, FALSE, true};
  Call<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> remove{
      "SetFileInformationByHandle delete", SetInformation, FALSE};
  Call<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> set_times{
      "SetFileInformationByHandle times", SetInformation, FALSE};
  Call<HANDLE(const wchar_t*, WIN32_FIND_DATAW*)> find_first{
      "FindFirstFileExW", [](const wchar_t* pattern, WIN32_FIND_DATAW* found) {
        return ::FindFirstFileExW(pattern, FindExInfoBasic, found, FindExSearchNameMatch, nullptr, 0);
      }, INVALID_HANDLE_VALUE};
  Call<BOOL(HANDLE, WIN32_FIND_DATAW*)> find_next{
      "FindNextFileW", [](HANDLE search, WIN32_FIND_DATAW* found) { return ::FindNextFileW(search, found); }, FALSE};
  Call<BOOL(HANDLE)> find_close{"FindClose", [](HANDLE search) { return ::FindClose(search); }, FALSE};
  // The save lock.
  Call<HANDLE(const wchar_t*)> create_mutex{
      "CreateMutexW", [](const wchar_t* name) { return ::CreateMutexW(nullptr, FALSE, name); }, nullptr};
  Call<DWORD(HANDLE, DWORD)> wait{
      "WaitForSingleObject", [](HANDLE object, DWORD ms) { return ::WaitForSingleObject(object, ms); }, WAIT_FAILED};
  Call<BOOL(HANDLE)> release_mutex{"ReleaseMutex", [](HANDLE mutex) { return ::ReleaseMutex(mutex); }, FALSE};
};

WindowsCalls sys;

calls::Entry* const kTable[] = {
    &sys.open, &sys.open_new, &sys.read, &sys.write, &sys.seek, &sys.set_end, &sys.flush, &sys.close, &sys.file_type,
    &sys.file_size, &sys.attributes, &sys.attribute_data, &sys.information, &sys.final_path, &sys.object_name,
    &sys.full_path, &sys.security, &sys.named_security, &sys.set_security, &sys.rename, &sys.remove, &sys.set_times,
    &sys.find_first, &sys.find_next, &sys.find_close, &sys.create_mutex, &sys.wait, &sys.release_mutex,
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A failed call on `path`, with the last error's cause in the user's reason; `shown` is the
// data file the user knows (a temporary file's failure is its target's).
CapsError SystemError(const char* doing, const std::filesystem::path& path, const std::filesystem::path& shown,
                      bool writing, DWORD code = ::GetLastError()) {
  const int error = static_cast<int>(code);
  return CapsError(std::string("cannot ") + doing + " " + Describe(path) + ": Windows error " + std::to_string(error),
                   CapsError::Kind::kFailure,
                   writing ? reason::CannotWrite(shown, error) : reason::CannotRead(shown, error));
}

struct HandleCalls {
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE handle) {
    const bool ok = sys.close(handle) != 0;
    // A handle whose close a test failed is closed all the same.
    if (!ok) sys.close.real()(handle);
    return ok;
  }
};
using Handle = detail::OwnedFile<HandleCalls>;

// Writes at the file's position. Not gathering: Windows has no cheap write of many small
// pieces, so they are copied into the buffer and go out in large writes.
void WriteAll(HANDLE handle, const std::filesystem::path& path, const std::filesystem::path& shown,
              const std::function<void(ByteSink&)>& produce) {
  detail::WriteThrough(false, produce, [&](const std::string_view* pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const char* data = pieces[i].data();
      std::size_t size = pieces[i].size();
      while (size > 0) {
        DWORD written = 0;
        if (!sys.write(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &written) ||
            written == 0) {
          throw SystemError("write", path, shown, true);
        }
        data += written;
        size -= written;
      }
    }
  });
}

void Flush(HANDLE handle, const std::filesystem::path& path, const std::filesystem::path& shown) {
  if (!sys.flush(handle)) throw SystemError("flush", path, shown, true);
}

// Up to `room` bytes from the file's position; 0 at its end.
std::size_t ReadSome(HANDLE file, char* into, std::size_t room, const std::filesystem::path& path) {
  DWORD got = 0;
  if (!sys.read(file, into, static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30)), &got)) {
    throw SystemError("read", path, path, false);
  }
  return got;
}

// True for an open handle of a file on a disk: not a pipe, a console or another device.
// Throws CapsError when the handle's type cannot be found out.
bool IsDiskFile(HANDLE file, const std::filesystem::path& path) {
  const DWORD type = sys.file_type(file);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) throw SystemError("examine", path, path, false);
  return type == FILE_TYPE_DISK;
}

// The whole of an open file on a disk, from its position on; more than the limit is refused
// before it is read, or as soon as a growing file passes it.
FileBytes ReadOpened(HANDLE file, const std::filesystem::path& path, FileBytes reuse = {},
                     const ReadProgress& progress = {}) {
  if (!IsDiskFile(file, path)) throw CapsError::Because(reason::NotRegular(path));
  LARGE_INTEGER size{};
  if (!sys.file_size(file, &size)) throw SystemError("size", path, path, false);
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxDataFileBytes) throw CapsError::Because(reason::TooLarge(path));
  return detail::ReadWhole(std::move(reuse), static_cast<std::size_t>(size.QuadPart), progress,
                           [&](char* into, std::size_t room) { return ReadSome(file, into, room, path); },
                           [&] { throw CapsError::Because(reason::TooLarge(path)); });
}

// Virus scanners, indexers and sync clients open a file just written, and editors hold files
// open: a step they block is tried again for up to two seconds before it counts as failed.
bool IsBusy(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

constexpr auto kBusyWait = std::chrono::seconds(2);

// What is left of the time until `deadline`, for a wait: nothing once it has passed.
DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

template <typename Step, typename Busy>
bool RetriedWhile(Busy busy, Step step) {
  const auto give_up = std::chrono::steady_clock::now() + kBusyWait;
  while (true) {
    if (step()) return true;
    const DWORD error = ::GetLastError();
    if (!busy(error) || MillisecondsUntil(give_up) == 0) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(std::min<DWORD>(20, MillisecondsUntil(give_up)));
  }
}

// Opens an existing file, trying again while another program holds it in a way that keeps
// this open out.
HANDLE OpenRetried(const std::filesystem::path& path, DWORD access, DWORD share, DWORD flags) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetriedWhile(IsBusy, [&] {
    handle = sys.open(path.c_str(), access, share, flags);
    return handle != INVALID_HANDLE_VALUE;
  });
  return handle;
}

// A handle that only names the file or folder (no reading or writing), whoever else has it open.
HANDLE OpenToName(const std::filesystem::path& path) {
  return sys.open(path.c_str(), 0, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
}

// How many names the file has; 1 when that cannot be found out (the save then replaces it as
// usual).
DWORD LinkCount(const std::filesystem::path& path) {
  Handle file(OpenToName(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !sys.information(file.get(), &info)) return 1;
  return info.nNumberOfLinks;
}

// The Windows calls of an in-place rewrite (detail::RewriteInPlace) of the file `target`.
class InPlaceFile {
 public:
  explicit InPlaceFile(const std::filesystem::path& target) : target_(target) {}
  void Open() {
    file_.Reset(OpenRetried(target_, GENERIC_READ | GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL));
    if (!file_.valid()) throw SystemError("open", target_, target_, true);
  }
  bool IsRegular() { return IsDiskFile(file_.get(), target_); }
  FileBytes ReadAll() { return ReadOpened(file_.get(), target_); }
  void Rewind() {
    if (!sys.seek(file_.get(), 0)) throw SystemError("seek in", target_, target_, true);
  }
  void Write(const std::function<void(ByteSink&)>& bytes) { WriteAll(file_.get(), target_, target_, bytes); }
  void FlushToDisk() { Flush(file_.get(), target_, target_); }
  void Cut(std::uint64_t size) {
    if (!sys.seek(file_.get(), static_cast<LONGLONG>(size)) || !sys.set_end(file_.get())) {
      throw SystemError("set the size of", target_, target_, true);
    }
  }
  void Close() { file_.Close(); }

 private:
  const std::filesystem::path& target_;
  Handle file_{INVALID_HANDLE_VALUE};
};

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

// The kernel's name of an open file or other object; none where it has none.
std::optional<std::wstring> KernelName(HANDLE object) {
  std::vector<UNICODE_STRING> buffer(70'000 / sizeof(UNICODE_STRING));
  if (!sys.object_name(object, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(UNICODE_STRING)))) {
    return std::nullopt;
  }
  return std::wstring(buffer[0].Buffer, buffer[0].Length / sizeof(wchar_t));
}

// The name the system keeps for an open file, links followed, in "\\?\" form: asked where the
// final-path call gives up (Wine, past 260 characters), which asks the same question. None
// where it is no drive's or share's name.
std::optional<std::wstring> KeptName(HANDLE file) {
  const std::optional<std::wstring> name = KernelName(file);
  if (!name || name->rfind(L"\\??\\", 0) != 0) return std::nullopt;
  return L"\\\\?\\" + name->substr(4);
}

// The name Windows keeps for an open file, every link on the way followed, as the final-path
// call gives it ("\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share); none where
// the system cannot give one.
std::optional<std::wstring> FinalPathOf(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD length = sys.final_path(file, name.data(), static_cast<DWORD>(name.size()));
    if (length > 0 && length < name.size()) {
      name.resize(length);
      return name;
    }
    // Wine gives up past 260 characters however large the buffer is.
    if (length == 0) break;
    name.resize(length + 1);
  }
  return KeptName(file);
}

// The final name Windows gives a handle, in the form that reaches the same file; none where
// the system cannot give one. The prefix goes only where the path means the same without it:
// a part ending in a dot or a blank (AsWritten), a reserved name such as CON or a long path
// need it, and without it Windows would reach another file (a sibling "mod" for "mod.") or none.
std::optional<std::filesystem::path> FinalName(HANDLE file) {
  const std::optional<std::wstring> name = FinalPathOf(file);
  if (!name) return std::nullopt;
  const std::filesystem::path plain = WithoutPrefix(*name);
  if (plain.native().size() >= MAX_PATH || AsWritten(plain) != plain) return std::filesystem::path(*name);
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length = sys.full_path(plain.c_str(), MAX_PATH, full.data());
  if (length == 0) return std::nullopt;
  full.resize(length < MAX_PATH ? length : 0);
  return full == plain.native() ? plain : std::filesystem::path(*name);
}

// Which file a handle is: its volume and its number there.
std::optional<std::pair<DWORD, ULONGLONG>> FileId(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!sys.information(file, &info)) return std::nullopt;
  return std::pair<DWORD, ULONGLONG>{info.dwVolumeSerialNumber,
                                      (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// `path` without its prefix, each part without the dots and blanks that end it, in upper case.
std::wstring WithoutEndings(const std::filesystem::path& path) {
  std::wstring text;
  for (const std::filesystem::path& part : WithoutPrefix(path)) {
    text += part.native().substr(0, part.native().find_last_not_of(L". ") + 1) + L'\\';
  }
  ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace

std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  // Opening with backup semantics reaches folders too; the handle names the final file after
  // every symbolic link and junction on the way.
  Handle file(OpenToName(path));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("resolve", path, path, false, error);
  }
  // The final name must lead back to the same file. Where there is none, or it leads
  // elsewhere (Wine names a folder holding "*", "?" or "|" in a form no call opens), a link's
  // own path taken for its end would let a link to any file load, and be replaced by a plain
  // file; and a link cannot always be seen as one (Wine shows none).
  const std::optional<std::filesystem::path> final_name = FinalName(file.get());
  const Handle again(final_name ? OpenToName(*final_name) : INVALID_HANDLE_VALUE);
  const auto id = FileId(file.get());
  if (again.valid() && id && FileId(again.get()) == id) return final_name;
  // Wine drops a dot or a blank ending a part ("mod." as "mod"), so its final name reaches a
  // sibling: a path that differs from it in just that is the file itself.
  if (final_name && WithoutEndings(*final_name) == WithoutEndings(path)) return path;
  throw CapsError::Because(reason::LinkEndUnknown(path));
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
  const DWORD attributes = sys.attributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) throw CapsError::Because(reason::Missing(path));
    throw SystemError("examine", path, path, false, error);
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw CapsError::Because(reason::NotRegular(path));
  }
  // Others may read the file meanwhile, but not write it; one that writes it is waited for.
  Handle file(OpenRetried(path, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) throw CapsError::Because(reason::Missing(path));
    throw SystemError("open", path, path, false, error);
  }
  return ReadOpened(file.get(), path, std::move(reuse), progress);
}

std::optional<FileStamp> StampOnDisk(const std::filesystem::path& path, std::optional<std::uint64_t> expected_size) {
  const DWORD attributes = sys.attributes(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("examine", path, path, false, error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  Handle file(OpenRetried(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("open", path, path, false, error);
  }
  if (!IsDiskFile(file.get(), path)) return std::nullopt;
  LARGE_INTEGER size{};
  if (!sys.file_size(file.get(), &size)) throw SystemError("size", path, path, false);
  return detail::StampOfOpened(static_cast<std::uint64_t>(size.QuadPart), expected_size,
                               [&](char* into, std::size_t room) { return ReadSome(file.get(), into, room, path); });
}

namespace {

// The start of the name of every temporary file a save of `target` makes beside it: a dot, the
// target's name and ".musterly-"; a mark (detail::TempMark) follows.
std::wstring TempPrefix(const std::filesystem::path& target) {
  return L"." + target.filename().native() + L".musterly-";
}

// True when the open `file` belongs to the user this process runs as: its owner is the
// token's user, or the token's owner of new files (an elevated administrator's files belong to
// the Administrators group). False where that cannot be found out.
bool OwnedBySaver(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!sys.security(file, OWNER_SECURITY_INFORMATION, &owner, nullptr, &descriptor)) return false;
  bool ours = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      ::GetTokenInformation(token, which, nullptr, 0, &size);
      std::vector<std::byte> buffer(size);
      if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size)) continue;
      // TOKEN_USER holds a SID_AND_ATTRIBUTES, TOKEN_OWNER a SID pointer, first either way.
      const PSID sid = *reinterpret_cast<PSID*>(buffer.data());
      ours = ours || ::EqualSid(owner, sid);
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return ours;
}

// The attributes a new file takes from the old one. Archive is set, as on any write; read-only
// never gets this far.
DWORD KeptAttributes(DWORD old) {
  return (old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) |
         FILE_ATTRIBUTE_ARCHIVE;
}

// A file's access rules: its DACL (none: everyone may do anything), and whether it is
// protected from inheriting.
struct Rules {
  bool is_protected = false;
  bool present = false;
  std::vector<DWORD> acl;  // the DACL's bytes, aligned as an ACL wants them
  bool operator==(const Rules&) const = default;
  PACL dacl() { return present ? reinterpret_cast<PACL>(acl.data()) : nullptr; }
};

// The rules `read` gave, in memory of their own; none where they could not be read.
std::optional<Rules> Taken(bool read, PACL dacl, PSECURITY_DESCRIPTOR descriptor) {
  std::optional<Rules> rules;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (read && ::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    rules.emplace();
    rules->is_protected = (control & SE_DACL_PROTECTED) != 0;
    rules->present = dacl != nullptr;
    if (dacl != nullptr) {
      rules->acl.resize((dacl->AclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
      std::copy_n(reinterpret_cast<const BYTE*>(dacl), dacl->AclSize, reinterpret_cast<BYTE*>(rules->acl.data()));
    }
  }
  ::LocalFree(descriptor);
  return rules;
}

std::optional<Rules> RulesOf(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool read = sys.named_security(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, &dacl, &descriptor);
  return Taken(read, dacl, descriptor);
}

std::optional<Rules> RulesOf(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool read = sys.security(file, DACL_SECURITY_INFORMATION, nullptr, &dacl, &descriptor);
  return Taken(read, dacl, descriptor);
}

// Gives the new file the old one's access rules `old` (its DACL, protected or inheriting as it
// was), so a file someone shared or locked down stays so; only where they differ from what the
// new file already has, as setting them has costs of its own (Wine turns them into new
// permission bits). The owner stays the saving user, as on any file that user writes anew.
// False where they cannot be given exactly (FAT32, exFAT, some shares, Wine for most
// permission bits): the file is then rewritten in place.
bool KeepSecurity(Rules old, HANDLE temp) {
  if (RulesOf(temp) == old) return true;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (old.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  // Taken as given, or only as near as the file system comes: Wine turns the rules into
  // permission bits and back (0600 would come back as 0775), so only the old rules read back
  // exactly will do; else the old file is rewritten in place, where it keeps them.
  return sys.set_security(temp, what, old.dacl()) && RulesOf(temp) == old;
}

// Gives the new file the old one's creation time, which a rename would otherwise change on
// every save; its write time is the save's. Best effort: a file system without one keeps none.
void KeepCreationTime(const std::filesystem::path& target, HANDLE temp) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!sys.attribute_data(target.c_str(), &data)) return;
  FILE_BASIC_INFO info{};
  info.CreationTime.LowPart = data.ftCreationTime.dwLowDateTime;
  info.CreationTime.HighPart = static_cast<LONG>(data.ftCreationTime.dwHighDateTime);
  sys.set_times(temp, FileBasicInfo, &info, sizeof info);
}

// Renames the open file `file` to `target`, replacing what is there in one step: the name
// holds the old file or the new one at every instant. With POSIX semantics (Windows 10 1809
// and later, on NTFS) a target that others have open with delete sharing is replaced too;
// where the system lacks them (older Windows, other file systems, Wine) the classic rename,
// the one MoveFileExW makes, does the same for a target nobody holds open.
bool RenameOver(HANDLE file, const std::filesystem::path& target, bool& posix_semantics) {
  const std::wstring& name = target.native();
  std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  const auto size = static_cast<DWORD>(buffer.size());
  if (posix_semantics) {
    // The class FileRenameInfoEx, which older headers leave out.
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    if (sys.rename(file, kRenameInfoEx, info, size)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
      return false;
    }
    posix_semantics = false;
    info->Flags = 0;
  }
  info->ReplaceIfExists = TRUE;
  return sys.rename(file, FileRenameInfo, info, size);
}

// Marks the open file `file` for deletion; it goes when the handle is closed.
bool DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return sys.remove(file, FileDispositionInfo, &info, sizeof info);
}

// The error to report for a rename that kept failing: a target that this user may delete, yet
// cannot be replaced, is held open by another program (the classic rename refuses any target
// that is open, whatever its sharing).
DWORD RenameError(DWORD error, const std::filesystem::path& target) {
  if (error != ERROR_ACCESS_DENIED) return error;
  const Handle probe(sys.open(target.c_str(), DELETE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  return probe.valid() || ::GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// The target when the replace began: its attributes and access rules.
struct OldFile {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  Rules rules;
};

// The target as it is now; throws CapsError when it is gone (a change, as another program's) or
// cannot be examined.
OldFile Examined(const std::filesystem::path& target) {
  OldFile old;
  old.attributes = sys.attributes(target.c_str());
  if (old.attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      throw CapsError::Because(reason::ChangedByAnother(target), CapsError::Kind::kChangedOnDisk);
    }
    throw SystemError("examine", target, target, true, error);
  }
  std::optional<Rules> rules = RulesOf(target);
  if (!rules) throw SystemError("read the permissions of", target, target, true);
  old.rules = std::move(*rules);
  return old;
}

// Who owns `path`, as "user NAME" (DOMAIN\NAME where there is a domain); "another user" where
// that cannot be found out.
std::string OwnerOf(const std::filesystem::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::string shown = "another user";
  if (sys.named_security(path.c_str(), OWNER_SECURITY_INFORMATION, &owner, nullptr, &descriptor)) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use)) {
      const std::wstring account = domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
      shown = "user " + Utf8Of(std::filesystem::path(account));
    }
  }
  ::LocalFree(descriptor);
  return shown;
}

}  // namespace

std::optional<std::string> detail::WhyNotWritable(const std::filesystem::path& real) {
  const DWORD attributes = sys.attributes(real.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw SystemError("examine", real, real, true, error);
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return reason::ReadOnly(real);
  // Opened for writing, sharing everything, and closed: whether this user may write it. A
  // program that holds it now is waited for by the replace, and is no reason here.
  const Handle probe(sys.open(real.c_str(), GENERIC_WRITE, kShareAll, FILE_ATTRIBUTE_NORMAL));
  if (probe.valid()) return std::nullopt;
  const DWORD error = ::GetLastError();
  if (IsBusy(error) || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
  if (error == ERROR_ACCESS_DENIED) return reason::NotWritable(real, OwnerOf(real));
  return reason::CannotWrite(real, static_cast<int>(error));
}

namespace {

// The new file beside the target.
struct TempFile {
  Handle file{INVALID_HANDLE_VALUE};  // not valid when the file could not be made
  DWORD error = 0;                    // then why
  std::filesystem::path path;

  bool made() const { return file.valid(); }

  // The name still holds the old file: the new bytes are the only thing lost with this one.
  // One that cannot be deleted now goes with the next save of the target.
  void Discard() {
    DeleteOnClose(file.get());
    file.Close();
  }
};

// Removes the leftover at `path` when it is provably one: judged and removed through one
// handle that follows no link, so what is judged is what goes. A plain file (no link, junction
// or folder) with no other name, the saver's, none of `kept`, under its own name: Wine opens a
// Unix link as the file it leads to, and names that file, so a name that leads elsewhere is
// kept, and so is the file it leads to.
void RemoveLeftover(const std::filesystem::path& path, const std::vector<std::pair<DWORD, ULONGLONG>>& kept) {
  const Handle file(sys.open(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !sys.information(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1 || !OwnedBySaver(file.get())) {
    return;
  }
  const std::pair<DWORD, ULONGLONG> id{info.dwVolumeSerialNumber,
                                       (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  if (std::find(kept.begin(), kept.end(), id) != kept.end()) return;
  const Handle folder(OpenToName(path.parent_path()));
  const std::optional<std::wstring> named = FinalPathOf(file.get());
  std::optional<std::wstring> own = folder.valid() ? FinalPathOf(folder.get()) : std::nullopt;
  if (!named || !own) return;
  if (own->back() != L'\\') own->push_back(L'\\');
  own->append(path.filename().native());
  if (::CompareStringOrdinal(named->c_str(), static_cast<int>(named->size()), own->c_str(),
                             static_cast<int>(own->size()), TRUE) == CSTR_EQUAL) {
    DeleteOnClose(file.get());
  }
}

// The Windows calls of a safe replace (detail::ReplaceSafely).
struct WindowsFiles {
  OldFile Examine(const std::filesystem::path& target) { return Examined(target); }

  // Another program changed the target's access rules or its read-only, hidden or system
  // attribute while the save waited: the new file must not undo that, nor take the place of a
  // file made read-only.
  void RulesAsBefore(const OldFile& old, const std::filesystem::path& target) {
    constexpr DWORD kUse = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const OldFile now = Examined(target);
    if (!(now.rules == old.rules) || (now.attributes & kUse) != (old.attributes & kUse)) {
      throw CapsError::Because(reason::ChangedByAnother(target), CapsError::Kind::kChangedOnDisk);
    }
  }

  // A file with more names than this one (hard links) keeps them only when its bytes are
  // rewritten where they stand: a new file put in its place would leave the others on the old
  // bytes. Opened for itself alone there, it takes two saves in turn whatever locks they hold.
  bool KeptOnlyInPlace(const OldFile&, const std::filesystem::path& target) { return LinkCount(target) > 1; }
  InPlaceFile InPlace(const std::filesystem::path& target) { return InPlaceFile(target); }

  // What earlier saves of `target` left beside it (one a crash or a power cut cut short, or one
  // another program held when that save ended): names this program makes (the prefix without
  // regard to case, as the file system compares it), each judged by RemoveLeftover. What a data
  // file or another entry of the folder (a link) leads to is kept.
  void RemoveLeftovers(const std::filesystem::path& folder, const std::filesystem::path& target, const OldFile&,
                       const std::vector<std::filesystem::path>& loaded) {
    std::vector<std::filesystem::path> found;
    std::vector<std::filesystem::path> others(loaded);
    WIN32_FIND_DATAW entry{};
    const std::wstring prefix = TempPrefix(target);
    const HANDLE search = sys.find_first((folder / L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring_view name(entry.cFileName);
      const bool prefixed = name.size() > prefix.size() &&
                            ::CompareStringOrdinal(entry.cFileName, static_cast<int>(prefix.size()), prefix.c_str(),
                                                   static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
      if (prefixed && detail::IsTempName(name, std::wstring_view(name.data(), prefix.size()))) {
        found.push_back(folder / name);
      } else if (name != L"." && name != L"..") {
        others.push_back(folder / name);
      }
    } while (sys.find_next(search, &entry));
    sys.find_close(search);
    if (found.empty()) return;
    std::vector<std::pair<DWORD, ULONGLONG>> kept;
    for (std::size_t i = 0; i < others.size(); ++i) {
      const Handle file(OpenToName(others[i]));
      const auto id = file.valid() ? FileId(file.get()) : std::nullopt;
      // A data file that cannot be looked at might be any of them.
      if (!id && i < loaded.size()) return;
      if (id) kept.push_back(*id);
    }
    for (const std::filesystem::path& leftover : found) RemoveLeftover(leftover, kept);
  }

  // Shared with nobody from its making to its rename: no scanner or indexer gets in between to
  // hold it, so the rename waits only for whoever holds the target, and a failed save deletes
  // the file through this handle, which nobody can stop. It takes the old file's attributes as
  // it is made.
  TempFile MakeTemp(const std::filesystem::path& folder, const std::filesystem::path& target, const OldFile& old) {
    TempFile temp;
    for (unsigned attempt = 0; attempt < 100 && !temp.file.valid(); ++attempt) {
      temp.path = folder / (TempPrefix(target) + PathFromUtf8(detail::TempMark()).native());
      temp.file.Reset(sys.open_new(temp.path.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                   KeptAttributes(old.attributes)));
      temp.error = temp.file.valid() ? 0 : ::GetLastError();
      if (temp.error != ERROR_FILE_EXISTS) break;
    }
    return temp;
  }

  bool DeniesNewFiles(DWORD error) { return error == ERROR_ACCESS_DENIED; }
  CapsError CannotMakeTemp(const std::filesystem::path& target, DWORD error) {
    return SystemError("create a temporary file beside", target, target, true, error);
  }
  // The access rules and the creation time; the attributes came with the file.
  bool GiveAttributes(const TempFile& temp, const std::filesystem::path& target, const OldFile& old) {
    if (!KeepSecurity(old.rules, temp.file.get())) return false;
    KeepCreationTime(target, temp.file.get());
    return true;
  }

  void WriteAndFlush(TempFile& temp, const std::filesystem::path& target,
                     const std::function<void(ByteSink&)>& produce) {
    WriteAll(temp.file.get(), temp.path, target, produce);
    Flush(temp.file.get(), temp.path, target);
  }

  // Waits for a program that holds the target open; a denied rename is tried again too, as the
  // classic rename is denied for an open target. The program that holds it may write it in the
  // wait, so every try is preceded by the comparison: what it finds changed stops the replace.
  template <typename Check>
  void RenameOver(TempFile& temp, const std::filesystem::path&, const std::filesystem::path& target, Check check) {
    bool posix_semantics = true;
    const bool replaced = RetriedWhile([](DWORD error) { return IsBusy(error) || error == ERROR_ACCESS_DENIED; },
                                       [&] {
                                         check();
                                         return caps::RenameOver(temp.file.get(), target, posix_semantics);
                                       });
    if (!replaced) throw SystemError("replace", target, target, true, RenameError(::GetLastError(), target));
  }

  void Discard(TempFile& temp) { temp.Discard(); }
  // The new bytes are flushed and under the target's name: a close that fails now takes
  // nothing back.
  void Settle(TempFile& temp, const std::filesystem::path&) { temp.file.Close(); }
};

}  // namespace

void SafeReplaceFile(const std::filesystem::path& target, const std::function<void(ByteSink&)>& produce,
                     const ReplaceCheck& still, const SaveLock& lock, const std::vector<std::filesystem::path>& loaded) {
  WindowsFiles files;
  detail::ReplaceSafely(files, target, produce, still, lock, loaded);
}

SaveLock::~SaveLock() { Release(); }

void SaveLock::Release() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    const auto mutex = reinterpret_cast<HANDLE>(*it);
    sys.release_mutex(mutex);
    sys.close(mutex);
  }
  held_.clear();
}

namespace {

// Which file or folder `path` is now: its volume's serial number and its number there; none
// when nothing is there or this user may not look at it. Throws CapsError when it cannot be
// found out otherwise.
std::optional<std::pair<DWORD, ULONGLONG>> IdentityOf(const std::filesystem::path& path) {
  const Handle file(OpenToName(path));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED) {
      return std::nullopt;
    }
    throw SystemError("open", path, path, true, error);
  }
  const auto id = FileId(file.get());
  if (!id) throw SystemError("examine", path, path, true);
  return id;
}

// The save lock's name for `real`: its folder's identity and a hash of its name with its letters
// in one case, as the file system compares them. Every spelling of the folder ("\\?\", 8.3,
// through a link or junction) is the one folder. Another program can put a new file under the
// name at any time; the name and its folder stay, so a save waiting to rename holds this lock
// whatever file stands there. A mutex name may hold no backslash past "Local\", which is
// this log-on session; two names with one hash only share a lock. None for a folder that is
// not there, or that this user may not look at (the change check finds those).
std::optional<std::wstring> LockName(const std::filesystem::path& real) {
  std::filesystem::path folder = real.parent_path();
  if (folder.empty()) folder = L".";
  const auto id = IdentityOf(folder);
  if (!id) return std::nullopt;
  const std::wstring given = real.filename().native();
  std::wstring upper(given.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, given.c_str(), static_cast<int>(given.size()),
                      upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0) == 0) {
    upper = given;
  }
  StampMaker maker;
  maker.Add(std::string_view(reinterpret_cast<const char*>(upper.data()), upper.size() * sizeof(wchar_t)));
  const FileStamp hash = maker.Finish();
  wchar_t text[96];
  std::swprintf(text, 96, L"Local\\musterly-save-%08lx-%016llx-%016llx%016llx", static_cast<unsigned long>(id->first),
                static_cast<unsigned long long>(id->second), static_cast<unsigned long long>(hash.hash_high),
                static_cast<unsigned long long>(hash.hash_low));
  return text;
}

}  // namespace

// A named mutex for each name in its folder: Windows lets go of it when the process ends (the
// next owner is told it was abandoned, and takes it), it leaves no file in the mod, and unlike a
// lock on the file's bytes it keeps no reader out. Taken in the order of their names, which
// begin with the folder's identity in digits of one width: two saves never wait on each other
// in a circle, however they spell or link the files. A file with other names (a hard link in
// another folder) is rewritten in place, opened for itself alone, so two saves take turns there.
SaveLock LockForSave(const std::vector<std::filesystem::path>& reals) {
  std::vector<std::pair<std::wstring, std::filesystem::path>> locks;
  for (const std::filesystem::path& real : reals) {
    if (std::optional<std::wstring> name = LockName(real)) locks.emplace_back(std::move(*name), real);
  }
  std::sort(locks.begin(), locks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  locks.erase(std::unique(locks.begin(), locks.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              locks.end());
  const auto deadline = std::chrono::steady_clock::now() + calls::lock_wait;
  SaveLock lock;
  for (const auto& [name, real] : locks) {
    const HANDLE mutex = sys.create_mutex(name.c_str());
    if (mutex == nullptr) throw SystemError("make the save lock of", real, real, true);
    const DWORD waited = sys.wait(mutex, MillisecondsUntil(deadline));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      const DWORD error = ::GetLastError();
      sys.close(mutex);
      if (waited == WAIT_TIMEOUT) {
        throw CapsError("another save kept the lock too long", CapsError::Kind::kFailure,
                        reason::LockedTooLong(real.parent_path(), calls::lock_wait));
      }
      throw SystemError("take the save lock of", real, real, true, error);
    }
    lock.held_.push_back(reinterpret_cast<std::intptr_t>(mutex));
  }
  return lock;
}

// The kernel names each mutex after its name, the session's prefix in place of "Local\\".
bool SaveLock::Covers(const std::filesystem::path& file) const {
  const std::optional<std::wstring> name = LockName(file);
  if (!name) return false;
  const std::wstring own = L"\\" + name->substr(name->find(L'\\') + 1);
  return std::any_of(held_.begin(), held_.end(), [&](std::intptr_t mutex) {
    const std::optional<std::wstring> kernel = KernelName(reinterpret_cast<HANDLE>(mutex));
    return kernel && kernel->ends_with(own);
  });
}

void calls::SetError(int error) { ::SetLastError(static_cast<DWORD>(error)); }

std::span<calls::Entry* const> calls::Table() { return kTable; }

Cause CauseOf(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_ACCESS_DENIED: return Cause::kPermissionDenied;
    case ERROR_WRITE_PROTECT: return Cause::kReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return Cause::kInUse;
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
