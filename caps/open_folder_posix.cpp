// What is at a path, and a folder's subfolders, on POSIX systems, where a path means what it says.
#include "caps/open_folder.h"

#include <system_error>

namespace caps {

namespace fs = std::filesystem;

PathKind KindOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return PathKind::kNothing;
  return fs::is_directory(status) ? PathKind::kFolder : PathKind::kOther;
}

std::vector<fs::path> SubfolderNames(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    // Links to folders count as folders, as they open like one.
    if (it->is_directory(type_ec)) names.push_back(it->path().filename());
  }
  return names;
}

std::vector<fs::path> DriveRoots() { return {}; }

}  // namespace caps
