// The uninstaller's last step, run after it has ended: a running program's own file cannot be
// deleted, nor the folder holding it removed, so the uninstaller leaves that to this program.
// cmd.exe starts it from a folder of its own in %TEMP%, waits for it to end, then removes that
// folder, so nothing of the installation is left.
//
// Its work comes in the environment the uninstaller passes down (see uninstall.nsi), which no
// other program can add to, and is fixed here rather than listed there:
//   MUSTERLY_UNINSTALLER     the uninstaller's process id; the file "waiting" beside this program
//                            is deleted once that process is held, which tells the uninstaller
//                            that it may end
//   MUSTERLY_INSTALL_FOLDER  the installation folder: its uninstall.exe is deleted once that
//                            process has ended
//   MUSTERLY_MADE_FOLDER     the outermost folder the installation made: the installation folder
//                            and its parents up to it are removed when empty (a file the user put
//                            in keeps one, and so its parents); none when it is empty or not the
//                            installation folder or above it
#include <windows.h>

#include <cwchar>

namespace {

// An uninstaller that does not end, or a file another program keeps open, is given up on rather
// than waited for forever; after the wait a file may still be held for a moment (a scanner).
constexpr DWORD kUninstallerWaitMs = 60000;
constexpr ULONGLONG kDeleteTriesMs = 10000;
constexpr DWORD kRetryMs = 50;

// Fixed room instead of the standard containers, which would make this program ten times larger;
// the longest path Windows knows, and a name after it.
constexpr DWORD kPathChars = 32768;

wchar_t folder[kPathChars + 32];
wchar_t made[kPathChars];

// NAME from the environment into value; false when it is not set or too long.
bool Variable(const wchar_t* name, wchar_t* value, DWORD room) {
  const DWORD length = ::GetEnvironmentVariableW(name, value, room);
  return length > 0 && length < room;
}

// True if path is the folder within or inside it, as Windows compares names: ignoring case.
bool IsWithin(const wchar_t* path, const wchar_t* within) {
  const int length = static_cast<int>(std::wcslen(within));
  if (length == 0 || static_cast<int>(std::wcslen(path)) < length) return false;
  if (::CompareStringOrdinal(path, length, within, length, TRUE) != CSTR_EQUAL) return false;
  return path[length] == L'\0' || path[length] == L'\\';
}

// True once the file is gone, tried until kDeleteTriesMs have passed.
bool DeleteSoon(const wchar_t* path) {
  const ULONGLONG give_up = ::GetTickCount64() + kDeleteTriesMs;
  for (;;) {
    if (::DeleteFileW(path)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (::GetTickCount64() >= give_up) return false;
    ::Sleep(kRetryMs);
  }
}

// True if the folder is gone; one that is not empty stays.
bool RemoveFolder(const wchar_t* path) {
  return ::RemoveDirectoryW(path) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t process_id[16];
  if (!Variable(L"MUSTERLY_UNINSTALLER", process_id, 16) || !Variable(L"MUSTERLY_INSTALL_FOLDER", folder, kPathChars)) {
    return 1;
  }
  if (!Variable(L"MUSTERLY_MADE_FOLDER", made, kPathChars)) made[0] = L'\0';

  // Opened while the uninstaller waits for "waiting" to go, so the id is still its process's.
  const HANDLE uninstaller = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(process_id, nullptr, 10)));
  wchar_t waiting[MAX_PATH + 16];
  const DWORD length = ::GetModuleFileNameW(nullptr, waiting, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    std::wcscpy(std::wcsrchr(waiting, L'\\') + 1, L"waiting");
    ::DeleteFileW(waiting);
  }
  if (uninstaller) {
    ::WaitForSingleObject(uninstaller, kUninstallerWaitMs);
    ::CloseHandle(uninstaller);
  }

  // Without the process, the tries to delete its file wait for it instead.
  const size_t folder_length = std::wcslen(folder);
  std::wcscpy(folder + folder_length, L"\\uninstall.exe");
  bool all_gone = DeleteSoon(folder);
  folder[folder_length] = L'\0';
  // The installation folder and its parents up to the made folder, never past it: a folder that
  // was there before the install stays; a drive's root has no parent to remove.
  while (IsWithin(folder, made)) {
    all_gone = RemoveFolder(folder) && all_gone;
    wchar_t* const slash = std::wcsrchr(folder, L'\\');
    if (!slash || slash == folder || slash[-1] == L':') break;
    *slash = L'\0';
  }
  return all_gone ? 0 : 1;
}
