// Keeps a file of the installation in use for the installer test, as long as the test needs:
//   holder.exe run EXE RELEASE_FILE    starts EXE suspended: a real process of that program, whose
//                                      file is in use as while it runs; suspended, so it neither
//                                      ends nor shows anything on its own
//   holder.exe open FILE RELEASE_FILE  opens FILE for reading, sharing only reading, as an
//                                      editor may keep a file open
// Prints "holding", and lets go once RELEASE_FILE exists. Bounded: after two minutes without the
// release it lets go and fails, so a test that never releases cannot hang.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc == 4 ? argv[1] : L"";
  if (mode != L"run" && mode != L"open") {
    std::fputs("usage: holder.exe run EXE RELEASE_FILE | open FILE RELEASE_FILE\n", stderr);
    return 2;
  }
  PROCESS_INFORMATION process{};
  HANDLE file = INVALID_HANDLE_VALUE;
  if (mode == L"run") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command_line = L"\"" + std::wstring(argv[2]) + L"\"";
    if (!::CreateProcessW(argv[2], command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &process)) {
      std::printf("cannot start (error %lu)\n", ::GetLastError());
      return 1;
    }
  } else {
    file = ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::printf("cannot open (error %lu)\n", ::GetLastError());
      return 1;
    }
  }
  std::puts("holding");
  std::fflush(stdout);
  bool released = false;
  for (int wait = 0; wait < 2400 && !released; ++wait) {
    released = ::GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES;
    if (!released) ::Sleep(50);
  }
  bool ended = true;
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (process.hProcess) {
    ::TerminateProcess(process.hProcess, 0);
    ended = ::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  if (!released) std::puts("never released");
  return released && ended ? 0 : 1;
}
