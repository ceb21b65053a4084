// The Windows command line, read as the shell passes it: Explorer's "Open with" and a folder
// dragged onto the program both arrive as the first argument.
#include "win32/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>

#include "caps/front_end.h"
#include "caps/open_folder.h"
#include "win32/utf16.h"
#include "musterly_version.h"

namespace win32 {

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments) {
  CommandLine result;
  if (arguments.size() < 2) return result;
  const std::wstring& first = arguments[1];
  if (first == L"--help" || first == L"-h" || first == L"/?") {
    result.start_window = false;
    result.message =
        L"Usage: musterly.exe [FOLDER]\n\n"
        L"Edits the unit caps of a game mod's XML data files.\n\n"
        L"FOLDER\tthe folder to open in the folder list (default: the current folder); a file "
        L"opens the folder that holds it\n"
        L"--help\tshows this text\n"
        L"--version\tshows the version";
    return result;
  }
  if (first == L"--version" || first == L"-v") {
    result.start_window = false;
    result.message = L"musterly " MUSTERLY_VERSION;
    return result;
  }
  const std::wstring path = caps::RepairQuotedArgument(first);
  if (const auto folder = caps::FolderToOpen(path)) {
    result.folder = *folder;
  } else {
    // Reasons are UTF-8.
    const std::string reason = caps::NoFolderReason(path);
    result.message = L"Folder not found: " + path + L"\n\n" + WideFromUtf8(reason);
  }
  return result;
}

std::optional<std::wstring> ProgramOnly(std::wstring_view command_line) {
  // An empty line stands for the program's module file; CommandLineToArgvW looks that up.
  if (command_line.empty()) return std::nullopt;
  // The name runs to the closing quote when it starts with one (to the end when none follows),
  // else to the first space or tab; it has no escapes.
  std::wstring_view program;
  std::size_t rest = 0;
  if (command_line.front() == L'"') {
    const std::size_t quote = command_line.find(L'"', 1);
    program = command_line.substr(1, quote == std::wstring_view::npos ? std::wstring_view::npos : quote - 1);
    rest = quote == std::wstring_view::npos ? command_line.size() : quote + 1;
  } else {
    rest = std::min(command_line.find_first_of(L" \t"), command_line.size());
    program = command_line.substr(0, rest);
  }
  if (command_line.find_first_not_of(L" \t", rest) != std::wstring_view::npos) return std::nullopt;
  return std::wstring(program);
}

std::vector<std::wstring> ProcessArguments() {
  const wchar_t* line = ::GetCommandLineW();
  if (auto program = ProgramOnly(line)) return {std::move(*program)};
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(line, &count);
  for (int i = 0; split != nullptr && i < count; ++i) arguments.emplace_back(split[i]);
  ::LocalFree(split);
  return arguments;
}

}  // namespace win32
