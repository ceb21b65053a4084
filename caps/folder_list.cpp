// The folder list's contents, from the file system alone.
#include "caps/folder_list.h"

#include <algorithm>
#include <compare>
#include <utility>

#include "caps/open_folder.h"

namespace caps {

namespace {

// Order on the names' code units with ASCII letters folded, the same in every locale.
std::strong_ordering CaseBlind(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  auto fold = [](auto c) { return (c >= 'A' && c <= 'Z') ? static_cast<decltype(c)>(c - 'A' + 'a') : c; };
  return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end(),
                                                [&](auto p, auto q) { return fold(p) <=> fold(q); });
}

// "\\server\share\..." on Windows, whose root is the share.
bool IsShare([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& text = path.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return text.size() > 2 && separator(text[0]) && separator(text[1]) && text[2] != L'?' && !separator(text[2]);
#else
  return false;
#endif
}

// The first entry of the chain, and the folders below it. A share is one root, as a drive is:
// the server alone cannot be opened.
std::pair<std::filesystem::path, std::filesystem::path> SplitRoot(const std::filesystem::path& opened) {
  if (IsShare(opened)) {
    const auto& text = opened.native();
    const auto separators = std::filesystem::path(L"\\/").native();
    const std::size_t server_end = text.find_first_of(separators, 2);
    const std::size_t share_end = server_end == text.npos ? server_end : text.find_first_of(separators, server_end + 1);
    return {std::filesystem::path(text.substr(0, share_end)) / "",
            std::filesystem::path(share_end == text.npos ? text.substr(text.size()) : text.substr(share_end + 1))};
  }
  return {opened.root_path(), opened.relative_path()};
}

}  // namespace

FolderListing ListFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // Split and shown without a "\\?\" prefix; every path it hands out is in the form that
  // reaches the folder shown (AsWritten). The library would take a share for a folder of the
  // current drive.
  const fs::path plain = WithoutPrefix(folder);
  const fs::path absolute = IsShare(plain) ? plain : AbsoluteAsGiven(plain);
  // The root is split off before ".." and doubled separators are tidied, which would take a
  // share's leading "\\" for one separator.
  auto [walked, below] = SplitRoot(absolute);
  FolderListing listing;
  // Every other drive first, a double click away; the opened folder's drive heads its chain.
  for (const fs::path& drive : DriveRoots()) {
    if (CaseBlind(drive, walked) != 0) listing.entries.push_back({drive, drive, 0, false});
  }
  listing.entries.push_back({walked, walked, 0, true});
  int level = 1;
  for (const fs::path& part : below.lexically_normal()) {
    if (part.empty() || part == "." || part == "..") continue;  // "..": nothing is above a root
    walked /= part;
    listing.entries.push_back({AsWritten(walked), part, level++, true});
  }
  listing.opened = AsWritten(walked);
  listing.opened_index = listing.entries.size() - 1;

  std::vector<FolderEntry> subfolders;
  for (const fs::path& name : SubfolderNames(listing.opened)) {
    subfolders.push_back({AsWritten(walked / name), name, level, false});
  }
  // Case-blind, exact order to break ties: "alpha" < "Beta" < "beta".
  std::sort(subfolders.begin(), subfolders.end(), [](const FolderEntry& a, const FolderEntry& b) {
    const std::strong_ordering order = CaseBlind(a.name, b.name);
    return order != 0 ? order < 0 : a.name.native() < b.name.native();
  });
  listing.entries.insert(listing.entries.end(), subfolders.begin(), subfolders.end());
  return listing;
}

}  // namespace caps
