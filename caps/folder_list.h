// What a folder list shows when a folder is opened: every other drive (Windows), then the chain
// from the root (a drive root such as "C:\", a share such as "\\server\share\", or "/") down to
// the opened folder, one level deeper each, then the opened folder's subfolders, hidden ones
// included, sorted without regard to case. Every window draws this; none decides it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace caps {

struct FolderEntry {
  std::filesystem::path path;  // what opening this entry opens
  std::filesystem::path name;  // the text shown: the folder's name, or the root as written
  int level = 0;               // indentation steps
  bool on_chain = false;       // a folder on the way to the opened one (an open folder icon)
};

struct FolderListing {
  // Absolute, with no trailing separator except at a root.
  std::filesystem::path opened;
  std::vector<FolderEntry> entries;
  std::size_t opened_index = 0;  // the opened folder, last on the chain: bold, whatever is selected
};

// The listing for `folder`, made absolute against the working directory. A folder that cannot
// be read, or no longer exists, lists with no subfolders.
FolderListing ListFolder(const std::filesystem::path& folder);

}  // namespace caps
