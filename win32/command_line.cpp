// The Windows command line, read as the shell passes it: Explorer's "Open with" and a folder
// dragged onto the program both arrive as the first argument.
#include "win32/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include "caps/open_folder.h"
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
    result.message = L"Folder not found: " + path;
  }
  return result;
}

std::vector<std::wstring> ProcessArguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; split != nullptr && i < count; ++i) arguments.emplace_back(split[i]);
  ::LocalFree(split);
  return arguments;
}

}  // namespace win32
