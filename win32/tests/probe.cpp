// A helper for the shell tests under Wine, which reach the Windows programs only from outside:
//   probe run COMMAND_LINE  starts COMMAND_LINE as Explorer would, answers each message box
//                           ("message: TEXT"), reads the folder the window opened ("folder: PATH"),
//                           closes it and prints "exit: STATUS"
//   probe exec COMMAND_LINE starts COMMAND_LINE as written (an installer's /D=folder with spaces
//                           must not be quoted) and returns its exit status
//   probe start EXE         starts EXE and returns once its window is up, leaving it running
//   probe close             closes a running Musterly window and waits for it to go
//   probe version FILE      prints FILE's version ("version: A.B.C.D") and its manifest
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win32/layout.h"

namespace {

constexpr wchar_t kWindowClass[] = L"MusterlyForm1";

void Print(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Found {
  DWORD process = 0;
  HWND box = nullptr;
  HWND window = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM lparam) {
  auto* found = reinterpret_cast<Found*>(lparam);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != found->process || !::IsWindowVisible(window)) return TRUE;
  wchar_t window_class[64] = {};
  ::GetClassNameW(window, window_class, 64);
  if (lstrcmpW(window_class, L"#32770") == 0) found->box = window;
  if (lstrcmpW(window_class, kWindowClass) == 0) found->window = window;
  return TRUE;
}

// The opened folder: the list's entries from its drive's root down to the selected one (the
// other drives stand above that root, each an entry of its own).
std::wstring OpenedFolder(HWND window) {
  const HWND list = ::GetDlgItem(window, win32::kDirectoryListBox1);
  const LRESULT selected = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
  std::wstring path;
  for (LRESULT i = 0; i <= selected; ++i) {
    std::wstring name(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    name.resize(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name.data()))));
    // A drive root ("Q:\\") starts the path afresh.
    if (name.size() == 3 && name[1] == L':' && name[2] == L'\\') path.clear();
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += name;
  }
  return path;
}

int Run(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    Print(L"cannot start: " + command_line);
    return 1;
  }
  // Bounded: 30 s for the window, then 30 s for the program to end.
  for (int wait = 0; wait < 600; ++wait) {
    if (::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    Found found{process.dwProcessId};
    ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&found));
    if (found.box) {
      wchar_t text[1024] = {};
      ::GetDlgItemTextW(found.box, 0xFFFF, text, 1024);
      Print(std::wstring(L"message: ") + text);
      ::PostMessageW(found.box, WM_COMMAND, IDOK, 0);
      ::Sleep(200);
    } else if (found.window) {
      Print(L"folder: " + OpenedFolder(found.window));
      ::PostMessageW(found.window, WM_CLOSE, 0, 0);
      break;
    }
  }
  DWORD status = 1;
  if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    Print(L"did not end");
    ::TerminateProcess(process.hProcess, 1);
  }
  ::GetExitCodeProcess(process.hProcess, &status);
  Print(L"exit: " + std::to_wstring(status));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

int Exec(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A program just written may still be held by the one that wrote it: a few tries.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process) != 0;
    if (!started) {
      error = ::GetLastError();
      ::Sleep(100);
    }
  }
  if (!started) {
    Print(L"cannot start: " + command_line + L" (error " + std::to_wstring(error) + L")");
    return 255;
  }
  DWORD status = 255;
  if (::WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(process.hProcess, &status);
  } else {
    // One that waits on a message nobody sees is ended, or it would keep the caller's output
    // open and the test waiting with it.
    ::TerminateProcess(process.hProcess, 255);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int Start(const std::wstring& exe) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"\"" + exe + L"\"";
  if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return 1;
  }
  for (int wait = 0; wait < 600; ++wait) {
    Found found{process.dwProcessId};
    ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&found));
    if (found.window) return 0;
    ::Sleep(50);
  }
  return 1;
}

int Close() {
  const HWND window = ::FindWindowW(kWindowClass, nullptr);
  if (!window) return 1;
  DWORD id = 0;
  ::GetWindowThreadProcessId(window, &id);
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = process && ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  if (process) ::CloseHandle(process);
  return ended ? 0 : 1;
}

int Version(const std::wstring& file) {
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &handle);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !::GetFileVersionInfoW(file.c_str(), 0, size, info.data()) ||
      !::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    Print(L"no version");
    return 1;
  }
  Print(L"version: " + std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
        std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) +
        L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS)));
  const HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  const HRSRC manifest = module ? ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
  if (manifest) {
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
    std::fwrite(bytes, 1, ::SizeofResource(module, manifest), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"run" && argc == 3) return Run(argv[2]);
  if (command == L"exec" && argc == 3) return Exec(argv[2]);
  if (command == L"start" && argc == 3) return Start(argv[2]);
  if (command == L"close" && argc == 2) return Close();
  if (command == L"version" && argc == 3) return Version(argv[2]);
  std::fputs("usage: probe run COMMAND_LINE | exec COMMAND_LINE | start EXE | close | version FILE\n", stderr);
  return 2;
}
