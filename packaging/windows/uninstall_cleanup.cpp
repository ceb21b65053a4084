// The uninstaller's last step, run after it has ended: a running program's own file cannot be
// deleted, nor the folder holding it removed, so the uninstaller leaves that to this program.
// cmd.exe starts it from a folder of its own in %TEMP%, waits for it to end, then removes that
// folder, so nothing of the installation is left.
//
// The work is read from job.txt beside this program (UTF-16, one command a line), so that no
// path has to pass through cmd.exe's quoting:
//   wait PID     the uninstaller's process; job.txt is deleted once it is held, which tells the
//                uninstaller that it may end
//   delete PATH  a file, deleted once that process has ended
//   rmdir PATH   a folder, removed when it is then empty: a file the user put in keeps it, and
//                so its parents
#include <windows.h>

#include <cwchar>

namespace {

// An uninstaller that does not end, or a file another program keeps open, is given up on rather
// than waited for forever; after the wait a file may still be held for a moment (a scanner).
constexpr DWORD kUninstallerWaitMs = 60000;
constexpr ULONGLONG kDeleteTriesMs = 10000;
constexpr DWORD kRetryMs = 50;

// Fixed room instead of the standard containers, which would make this program ten times larger;
// a job is a few lines of paths.
constexpr DWORD kJobChars = 32768;
constexpr int kMaxEntries = 32;

struct Job {
  DWORD process_id = 0;
  const wchar_t* files[kMaxEntries] = {};
  int file_count = 0;
  const wchar_t* folders[kMaxEntries] = {};
  int folder_count = 0;
};

wchar_t job_text[kJobChars + 1];

// Reads the job into job_text and points job's entries into it; false if it cannot be read.
bool ReadJob(const wchar_t* path, Job& job) {
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD read = 0;
  const bool ok = ::ReadFile(file, job_text, kJobChars * sizeof(wchar_t), &read, nullptr);
  ::CloseHandle(file);
  if (!ok) return false;
  job_text[read / sizeof(wchar_t)] = L'\0';
  wchar_t* line = job_text[0] == L'\xFEFF' ? job_text + 1 : job_text;
  while (*line) {
    wchar_t* end = line + std::wcscspn(line, L"\r\n");
    wchar_t* next = end + std::wcsspn(end, L"\r\n");
    *end = L'\0';
    if (std::wcsncmp(line, L"wait ", 5) == 0) {
      job.process_id = static_cast<DWORD>(std::wcstoul(line + 5, nullptr, 10));
    } else if (std::wcsncmp(line, L"delete ", 7) == 0 && job.file_count < kMaxEntries) {
      job.files[job.file_count++] = line + 7;
    } else if (std::wcsncmp(line, L"rmdir ", 6) == 0 && job.folder_count < kMaxEntries) {
      job.folders[job.folder_count++] = line + 6;
    }
    line = next;
  }
  return true;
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // job.txt beside this program.
  wchar_t job_path[MAX_PATH + 16];
  const DWORD length = ::GetModuleFileNameW(nullptr, job_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  std::wcscpy(std::wcsrchr(job_path, L'\\') + 1, L"job.txt");
  Job job;
  if (!ReadJob(job_path, job)) return 1;
  // Opened while the uninstaller waits for the job to go, so the id is still its process's.
  const HANDLE uninstaller = job.process_id ? ::OpenProcess(SYNCHRONIZE, FALSE, job.process_id) : nullptr;
  ::DeleteFileW(job_path);
  if (uninstaller) {
    ::WaitForSingleObject(uninstaller, kUninstallerWaitMs);
    ::CloseHandle(uninstaller);
  }
  // Without the process, the tries to delete its file wait for it instead.
  bool all_gone = true;
  for (int i = 0; i < job.file_count; ++i) all_gone = DeleteSoon(job.files[i]) && all_gone;
  for (int i = 0; i < job.folder_count; ++i) {
    if (!::RemoveDirectoryW(job.folders[i]) && ::GetLastError() != ERROR_FILE_NOT_FOUND) all_gone = false;
  }
  return all_gone ? 0 : 1;
}
