// The Windows program's command line: --help, --version, or a folder (or a file in it) to open.
// A window program has no console, so what the Linux program prints goes into a message box.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace win32 {

struct CommandLine {
  bool start_window = true;
  std::wstring message;           // shown in a message box first, when not empty
  std::filesystem::path folder;  // the folder the list opens in; empty for the working directory
};

// `arguments` as CommandLineToArgvW gives them, the program first. Only the first argument
// after the program counts.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments);

// The process's own arguments, from GetCommandLineW (not WinMain's narrowed copy).
std::vector<std::wstring> ProcessArguments();

}  // namespace win32
