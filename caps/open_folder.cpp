// Which folder a path handed over on a command line or by a drop opens.
#include "caps/open_folder.h"

#include "caps/file_io.h"
#include "caps/load_caps.h"
#include "caps/reasons.h"

namespace caps {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr std::wstring_view kPrefix = L"\\\\?\\";
constexpr std::wstring_view kSharePrefix = L"\\\\?\\UNC\\";
// The device form of a path: Windows reads what follows as it reads a plain path, dropping a
// dot or a blank that ends a part, so it is taken off like the other prefix, and the path
// then kept as written. Only before a drive or a share: "\\.\pipe\x" is a device.
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kDeviceSharePrefix = L"\\\\.\\UNC\\";

// True where Windows, reading `path` without the prefix, would drop a dot or a blank at the end
// of one of its parts.
bool LosesEndings(const std::wstring& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    const bool part_ends = i == path.size() || path[i] == L'\\' || path[i] == L'/';
    if (!part_ends) continue;
    const wchar_t last = path[i - 1];
    if (last == L' ') return true;
    // "." and ".." are steps, not names.
    if (last == L'.') {
      const std::size_t start = path.find_last_of(L"\\/", i - 1);
      const std::size_t length = i - (start == std::wstring::npos ? 0 : start + 1);
      const bool step = length == 1 || (length == 2 && path[i - 2] == L'.');
      if (!step) return true;
    }
  }
  return false;
}
#endif

}  // namespace

fs::path AbsoluteAsGiven(const fs::path& given) {
  fs::path path = WithoutPrefix(given);
  std::error_code ec;
#ifdef _WIN32
  if (!path.has_root_name() && !path.has_root_directory()) {
    path = fs::current_path(ec) / path;
    if (ec) return given;
  }
#endif
  if (!path.is_absolute()) path = fs::absolute(path, ec);
  if (ec) return given;
  return path.lexically_normal();
}

fs::path AsWritten(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& text = path.native();
  if (text.rfind(kPrefix, 0) == 0 || !LosesEndings(text)) return path;
  const bool share = text.size() > 2 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/');
  std::wstring written = share ? std::wstring(kSharePrefix) + text.substr(2) : std::wstring(kPrefix) + text;
  // Nothing reads "/" as a separator in this form.
  for (wchar_t& c : written) {
    if (c == L'/') c = L'\\';
  }
  return fs::path(written);
#else
  return path;
#endif
}

fs::path FolderAsGiven(const fs::path& given) {
  fs::path absolute = AbsoluteAsGiven(given);
  // "mod.\" names "mod." itself; in the written form a doubled separator would name nothing.
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
  const fs::path written = AsWritten(absolute);
  return written == absolute ? given : written;
}

fs::path WithoutPrefix(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& text = path.native();
  if (text.rfind(kSharePrefix, 0) == 0) return fs::path(L"\\\\" + text.substr(kSharePrefix.size()));
  if (text.rfind(kPrefix, 0) == 0) return fs::path(text.substr(kPrefix.size()));
  if (text.rfind(kDeviceSharePrefix, 0) == 0) return fs::path(L"\\\\" + text.substr(kDeviceSharePrefix.size()));
  const std::size_t drive = kDevicePrefix.size();
  if (text.rfind(kDevicePrefix, 0) == 0 && text.size() > drive + 1 && text[drive + 1] == L':' &&
      ((text[drive] >= L'A' && text[drive] <= L'Z') || (text[drive] >= L'a' && text[drive] <= L'z'))) {
    return fs::path(text.substr(drive));
  }
#endif
  return path;
}

std::optional<fs::path> FolderToOpen(const fs::path& given) {
  if (given.empty()) return std::nullopt;
  fs::path path = AbsoluteAsGiven(given);
  if (!path.is_absolute()) return std::nullopt;
  // "C:\Mods\" and "/mods/" name the folder itself.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  switch (KindOf(AsWritten(path))) {
    case PathKind::kNothing: return std::nullopt;
    case PathKind::kFolder: return AsWritten(path);
    case PathKind::kOther: {
      // A data file dropped or named opens the mod whose load reads it.
      if (const auto mod = ModFolderAbove(path)) return mod;
      return AsWritten(path.parent_path());
    }
  }
  return std::nullopt;
}

std::optional<fs::path> ModFolderAbove(const fs::path& path) {
  fs::path at = AbsoluteAsGiven(path);
  if (!at.has_filename()) at = at.parent_path();
  at = AsWritten(at);
  const bool file = SameNameNoCase(at, kConstantsFileName) || SameNameNoCase(at, kFactionsFileName) ||
                    SameNameNoCase(at, kExpansionFileName);
  // The xml folder `at` is, or is in, or holds.
  const fs::path xml = file ? at.parent_path() : SameNameNoCase(at, "xml") ? at : FindEntryNoCase(at, "xml");
  const fs::path mod = xml.parent_path().parent_path();
  if (!SameNameNoCase(xml, "xml") || !SameNameNoCase(xml.parent_path(), "data")) return std::nullopt;
  // Where letter case tells folders apart a mod may hold both "data" and "Data": only the one its
  // load reads leads to it.
  const std::optional<fs::path> reads = RealPath(DataFolderOf(mod));
  if (!reads || reads != RealPath(xml)) return std::nullopt;
  return mod;
}

std::string NoFolderReason(const fs::path& given) {
  fs::path path = AbsoluteAsGiven(given);
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  std::string reason = reason::NoFolder(path);
#ifdef _WIN32
  if (LosesEndings(path.native())) {
    reason.pop_back();
    reason += " (a name ending in a dot or a blank is taken as it is written).";
  }
#endif
  return reason;
}

std::wstring RepairQuotedArgument(std::wstring argument) {
  const std::size_t quote = argument.find(L'"');
  if (quote != std::wstring::npos) argument.replace(quote, std::wstring::npos, L"\\");
  return argument;
}

}  // namespace caps
