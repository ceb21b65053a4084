// The console side of musterly-cli on Windows: arguments from the wide command line, so any
// folder name arrives whole.
#include "cli/console.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>

namespace musterly_cli {

std::vector<std::string> Utf8Arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  ::LocalFree(wide);
  return args;
}

// Windows gives new files handles, never the C runtime's descriptor numbers 0 to 2.
void GuardStandardDescriptors() {}

int CloseStandardOutputDescriptor() {
  const int fd = _fileno(stdout);  // negative for a program started without standard output
  return fd < 0 || ::_close(fd) == 0 ? 0 : errno;
}

}  // namespace musterly_cli
