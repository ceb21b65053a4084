// Which folder a path handed over on a command line or by a drop opens.
#include "caps/open_folder.h"

#include <system_error>

namespace caps {

namespace fs = std::filesystem;

std::optional<fs::path> FolderToOpen(const fs::path& given) {
  if (given.empty()) return std::nullopt;
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  if (ec) return std::nullopt;
  path = path.lexically_normal();
  // "C:\Mods\" and "/mods/" name the folder itself.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) return path;
  return path.parent_path();
}

std::wstring RepairQuotedArgument(std::wstring argument) {
  const std::size_t quote = argument.find(L'"');
  if (quote != std::wstring::npos) argument.replace(quote, std::wstring::npos, L"\\");
  return argument;
}

}  // namespace caps
