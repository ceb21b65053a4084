// A stand-in, for the Windows tests, for the programs that open files behind a save's back:
//   file_holder scan FOLDER HOLD_MS SHARE EVENT
//       opens each file that newly appears in FOLDER (by file number, so a new file under an
//       old name counts) for reading, with SHARE "read" or "read-delete", holds it HOLD_MS and
//       lets go; as on-access virus scanners, indexers and sync clients do to every new file
//   file_holder watch FILE RESULT EVENT
//       looks FILE up as fast as it can and writes "POLLS MISSING" to RESULT: how often FILE
//       was looked up, and how often it was not there
//   file_holder lock FILE EVENT
//       takes the save lock of FILE as a save does, and keeps it: a save to be killed
//   file_holder write FILE EVENT
//       opens FILE for reading and writing without delete sharing, as most programs open a
//       file; once EVENT-write is set it appends " edited" to it, sets EVENT-written and
//       holds the file on until it stops
//   file_holder swap FILE EVENT
//       holds FILE open for reading, sharing deletion, so a rename over it waits; once
//       EVENT-swap is set it puts a byte-identical copy in its place (as a sync client or an
//       editor does), holding the copy from before it takes the name, sets EVENT-swapped and
//       holds the copy on until it stops
// Each sets the event EVENT-ready once it runs (the lock taken), and stops when EVENT is set.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "caps/caps_error.h"
#include "caps/file_io.h"

namespace {

using FileNumber = std::pair<DWORD, ULONGLONG>;

bool NumberOf(const std::wstring& path, FileNumber& number) {
  const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  number = {info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return ok;
}

int Scan(const std::wstring& folder, DWORD hold_ms, DWORD share, HANDLE stop) {
  std::set<FileNumber> seen;
  unsigned held = 0;
  while (::WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      const std::wstring path = folder + L"\\" + found.cFileName;
      FileNumber number;
      if (!NumberOf(path, number) || seen.count(number) != 0) continue;
      const HANDLE file =
          ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      // One still held by its maker is tried again on the next pass.
      if (file == INVALID_HANDLE_VALUE) continue;
      seen.insert(number);
      ++held;
      ::WaitForSingleObject(stop, hold_ms);
      ::CloseHandle(file);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  std::printf("held %u files\n", held);
  return 0;
}

int Write(const std::wstring& path, HANDLE ready, const std::wstring& event, HANDLE stop) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE write = ::CreateEventW(nullptr, TRUE, FALSE, (event + L"-write").c_str());
  if (file == INVALID_HANDLE_VALUE || write == nullptr) return 1;
  ::SetEvent(ready);
  const HANDLE either[] = {write, stop};
  if (::WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) {
    static const char kEdit[] = " edited";
    DWORD written = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_END);
    if (!::WriteFile(file, kEdit, sizeof kEdit - 1, &written, nullptr) || written != sizeof kEdit - 1) return 1;
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, (event + L"-written").c_str());
    ::SetEvent(done);
    ::WaitForSingleObject(stop, INFINITE);
    ::CloseHandle(done);
  }
  ::CloseHandle(file);
  return 0;
}

// Opened for reading, sharing reading and deletion: the file can be renamed, never replaced.
HANDLE HoldShared(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Swap(const std::wstring& path, HANDLE ready, const std::wstring& event, HANDLE stop) {
  const std::wstring copy = path + L".copy";
  const std::wstring away = path + L".swapped-out";
  const HANDLE swap = ::CreateEventW(nullptr, TRUE, FALSE, (event + L"-swap").c_str());
  const HANDLE file = HoldShared(path);
  if (file == INVALID_HANDLE_VALUE || swap == nullptr || !::CopyFileW(path.c_str(), copy.c_str(), TRUE)) return 1;
  const HANDLE held_copy = HoldShared(copy);
  if (held_copy == INVALID_HANDLE_VALUE) return 1;
  ::SetEvent(ready);
  const HANDLE either[] = {swap, stop};
  if (::WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) {
    // Two renames back to back: the name is without a file for a moment only. The waiting save
    // reads the file now and then, without sharing deletion: tried again meanwhile.
    bool moved = false;
    for (int tries = 0; tries < 200 && !moved; ++tries) {
      moved = ::MoveFileExW(path.c_str(), away.c_str(), 0) != 0;
      const DWORD error = moved ? 0 : ::GetLastError();
      if (!moved && error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        std::fprintf(stderr, "cannot move the file away: error %lu\n", error);
        return 1;
      }
      if (!moved) ::Sleep(1);
    }
    if (!moved || !::MoveFileExW(copy.c_str(), path.c_str(), 0)) {
      std::fprintf(stderr, "cannot swap the copy in: error %lu\n", ::GetLastError());
      return 1;
    }
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, (event + L"-swapped").c_str());
    ::SetEvent(done);
    ::WaitForSingleObject(stop, INFINITE);
    ::CloseHandle(done);
  }
  ::CloseHandle(held_copy);
  ::CloseHandle(file);
  ::DeleteFileW(away.c_str());
  return 0;
}

int Watch(const std::wstring& file, const std::wstring& result, HANDLE stop) {
  unsigned long long polls = 0;
  unsigned long long missing = 0;
  while (::WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
    for (int i = 0; i < 100; ++i, ++polls) {
      if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) ++missing;
    }
  }
  FILE* out = _wfopen(result.c_str(), L"w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%llu %llu\n", polls, missing);
  std::fclose(out);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  const bool scan = mode == L"scan" && argc == 6;
  const bool watch = mode == L"watch" && argc == 5;
  const bool lock = mode == L"lock" && argc == 4;
  const bool write = mode == L"write" && argc == 4;
  const bool swap = mode == L"swap" && argc == 4;
  if (!scan && !watch && !lock && !write && !swap) {
    std::fprintf(stderr, "usage: file_holder scan FOLDER HOLD_MS read|read-delete EVENT\n"
                         "       file_holder watch FILE RESULT EVENT\n"
                         "       file_holder lock FILE EVENT\n"
                         "       file_holder write FILE EVENT\n"
                         "       file_holder swap FILE EVENT\n");
    return 2;
  }
  const std::wstring event = argv[argc - 1];
  const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, (event + L"-ready").c_str());
  if (stop == nullptr || ready == nullptr) return 1;
  if (lock) {
    try {
      const caps::SaveLock held = caps::LockForSave({std::filesystem::path(argv[2])});
      ::SetEvent(ready);
      ::WaitForSingleObject(stop, INFINITE);
    } catch (const caps::CapsError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    return 0;
  }
  if (write) return Write(argv[2], ready, event, stop);
  if (swap) return Swap(argv[2], ready, event, stop);
  ::SetEvent(ready);
  if (watch) return Watch(argv[2], argv[3], stop);
  const DWORD share = std::wstring(argv[4]) == L"read-delete" ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ;
  return Scan(argv[2], static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)), share, stop);
}
