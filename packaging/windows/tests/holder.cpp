// A program of the installation kept running for the installer test, as long as the test needs:
//   holder.exe EXE RELEASE_FILE
// starts EXE suspended (a real process of that program, whose file is in use as while it runs;
// suspended, so it neither ends nor shows anything on its own), prints "holding", and ends it
// once RELEASE_FILE exists. Bounded: after two minutes without the release it ends the program
// and fails, so a test that never releases cannot hang.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: holder.exe EXE RELEASE_FILE\n", stderr);
    return 2;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"\"" + std::wstring(argv[1]) + L"\"";
  if (!::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
    std::printf("cannot start (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::puts("holding");
  std::fflush(stdout);
  bool released = false;
  for (int wait = 0; wait < 2400 && !released; ++wait) {
    released = ::GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES;
    if (!released) ::Sleep(50);
  }
  ::TerminateProcess(process.hProcess, 0);
  const bool ended = ::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (!released) std::puts("never released");
  return released && ended ? 0 : 1;
}
