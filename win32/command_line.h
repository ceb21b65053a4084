// The Windows program's command line: --help, --version, or a folder (or a file in it) to open.
// A window program has no console, so what the Linux program prints goes into a message box.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The program's name, read as CommandLineToArgvW reads it, when `command_line` holds nothing
// after it; nothing when it holds arguments or is empty. Most starts pass no arguments, and
// then shell32 need not load before the window shows.
std::optional<std::wstring> ProgramOnly(std::wstring_view command_line);

}  // namespace win32
