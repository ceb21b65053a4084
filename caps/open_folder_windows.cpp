// What is at a path, and a folder's subfolders, on Windows: with the system's own calls, which
// read a "\\?\" path as written (the C runtime's would drop a dot ending a name, and list the
// sibling "mod" for "mod.").
#include <windows.h>

#include "caps/open_folder.h"

namespace caps {

namespace fs = std::filesystem;

PathKind KindOf(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNothing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return PathKind::kOther;
  // A link or junction to a folder that is gone opens nothing.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const HANDLE folder = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return PathKind::kNothing;
    ::CloseHandle(folder);
  }
  return PathKind::kFolder;
}

std::vector<fs::path> SubfolderNames(const fs::path& folder) {
  std::vector<fs::path> names;
  std::wstring pattern = folder.native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchLimitToDirectories,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..") {
      names.emplace_back(name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::vector<fs::path> DriveRoots() {
  std::vector<fs::path> roots;
  const DWORD drives = ::GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    if (drives & (1u << (letter - L'A'))) roots.emplace_back(std::wstring{letter, L':', L'\\'});
  }
  return roots;
}

}  // namespace caps
