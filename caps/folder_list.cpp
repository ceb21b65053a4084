// The folder list's contents, from the file system alone.
#include "caps/folder_list.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace caps {

namespace {

// Case-blind order on the names' code units (ASCII letters folded), exact order to break ties,
// so "alpha" < "Beta" < "beta" in every locale.
bool NameBefore(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  auto fold = [](auto c) { return (c >= 'A' && c <= 'Z') ? static_cast<decltype(c)>(c - 'A' + 'a') : c; };
  const auto order = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end(),
                                                            [&](auto p, auto q) { return fold(p) <=> fold(q); });
  return order != 0 ? order < 0 : x < y;
}

// The first entry of the chain, and the folders below it. A share ("\\server\share\") is one
// root, as a drive is: the server alone cannot be opened.
std::pair<std::filesystem::path, std::filesystem::path> SplitRoot(const std::filesystem::path& opened) {
#ifdef _WIN32
  const std::wstring& text = opened.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() > 2 && separator(text[0]) && separator(text[1]) && text[2] != L'?') {
    const std::size_t server_end = text.find_first_of(L"\\/", 2);
    const std::size_t share_end = server_end == std::wstring::npos ? server_end : text.find_first_of(L"\\/", server_end + 1);
    const std::wstring root = text.substr(0, share_end) + L"\\";
    const std::wstring rest = share_end == std::wstring::npos ? L"" : text.substr(share_end + 1);
    return {std::filesystem::path(root), std::filesystem::path(rest)};
  }
#endif
  return {opened.root_path(), opened.relative_path()};
}

}  // namespace

FolderListing ListFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path opened = fs::absolute(folder, ec).lexically_normal();
  if (ec) opened = folder.lexically_normal();
  // "C:\mods\" and "C:\mods" are one folder; a root keeps its separator.
  if (!opened.has_filename() && opened != opened.root_path()) opened = opened.parent_path();

  FolderListing listing;
  listing.opened = opened;
  auto [walked, below] = SplitRoot(opened);
  listing.entries.push_back({walked, walked, 0, true});
  int level = 1;
  for (const fs::path& part : below) {
    if (part.empty()) continue;
    walked /= part;
    listing.entries.push_back({walked, part, level++, true});
  }
  listing.opened_index = listing.entries.size() - 1;

  std::vector<FolderEntry> subfolders;
  for (fs::directory_iterator it(opened, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    // Links to folders count as folders, as they open like one.
    if (it->is_directory(type_ec)) subfolders.push_back({it->path(), it->path().filename(), level, false});
  }
  std::sort(subfolders.begin(), subfolders.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NameBefore(a.name, b.name); });
  listing.entries.insert(listing.entries.end(), subfolders.begin(), subfolders.end());
  return listing;
}

}  // namespace caps
