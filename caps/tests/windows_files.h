// Files and folders made, read and removed with the Windows calls themselves, for the Windows
// tests: a path in "\\?\" form reaches a name ending in a dot or a blank ("mod." beside "mod")
// and a path past 260 characters, where the C runtime, and std::filesystem over it, would drop
// the dot and reach the sibling, or reach nothing.
#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "caps/tests/test_support.h"

namespace caps::testing {

// `path` (absolute, drive-letter form) in the form Windows reads as written.
inline std::wstring Raw(const std::filesystem::path& path) { return L"\\\\?\\" + path.native(); }

// The whole file at `path`, whoever else has it open; empty when it cannot be opened.
inline std::string ReadRaw(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (file != INVALID_HANDLE_VALUE && ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return bytes;
}

// Makes or replaces the file at `path` with `bytes`; true when every byte was written.
inline bool WriteRaw(const std::wstring& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return ::CloseHandle(file) && ok;
}

// Makes `folder` (in "\\?\" form) and every folder on the way to it that is missing.
inline void MakeFoldersRaw(const std::wstring& folder) {
  for (std::size_t at = folder.find(L'\\', 4); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
    ::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
  }
  ::CreateDirectoryW(folder.c_str(), nullptr);
}

// Writes a mod below `folder` (in "\\?\" form), as WriteMod does with its default names.
inline void WriteModRaw(const std::wstring& folder, const ModFiles& files) {
  MakeFoldersRaw(folder + L"\\data\\xml");
  for (const auto& [name, bytes] : {std::pair<const wchar_t*, std::string>{L"gameconstants.xml", files.constants},
                                    {L"Factions.xml", files.factions},
                                    {L"Expansion_factions.xml", files.expansion}}) {
    ASSERT_TRUE(WriteRaw(folder + L"\\data\\xml\\" + name, bytes)) << ::GetLastError();
  }
}

// Copies the folder `from` to `to` (in "\\?\" form). A fresh copy must make every folder and
// file anew; with `replace` it goes over what an earlier copy left.
inline void CopyRaw(const std::filesystem::path& from, const std::wstring& to, bool replace = false) {
  if (!::CreateDirectoryW(to.c_str(), nullptr)) {
    ASSERT_TRUE(replace && ::GetLastError() == ERROR_ALREADY_EXISTS) << ::GetLastError();
  }
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    const std::wstring target = to + L"\\" + entry.path().filename().native();
    if (entry.is_directory()) {
      CopyRaw(entry.path(), target, replace);
    } else {
      ASSERT_TRUE(::CopyFileW(entry.path().c_str(), target.c_str(), !replace)) << ::GetLastError();
    }
  }
}

// Removes `folder` (in "\\?\" form) and all below it.
inline void RemoveRaw(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveRaw(path);
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// Removes its folder when it goes, before a test's own clean-up, which cannot reach it.
class RemovedRaw {
 public:
  explicit RemovedRaw(std::wstring folder) : folder_(std::move(folder)) {}
  RemovedRaw(const RemovedRaw&) = delete;
  RemovedRaw& operator=(const RemovedRaw&) = delete;
  ~RemovedRaw() { RemoveRaw(folder_); }

 private:
  std::wstring folder_;
};

}  // namespace caps::testing
