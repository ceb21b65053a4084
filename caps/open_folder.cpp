// Which folder a path handed over on a command line or by a drop opens.
#include "caps/open_folder.h"

#include "caps/reasons.h"

namespace caps {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr std::wstring_view kPrefix = L"\\\\?\\";
constexpr std::wstring_view kSharePrefix = L"\\\\?\\UNC\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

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
  // The system's own call would drop a dot or a blank ending a part: only what a path starts
  // from is asked of it. A path relative to a drive ("Z:mod.") goes on from that drive's
  // current folder, which Windows keeps for each drive; one from a root ("\mods\mod.") from
  // the current drive.
  if (!path.has_root_directory()) {
    path = (path.has_root_name() ? fs::absolute(path.root_name(), ec) : fs::current_path(ec)) / path.relative_path();
  } else if (!path.has_root_name()) {
    path = fs::current_path(ec).root_name() / path;
  }
  if (ec) return given;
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
  // Every prefix Windows takes before a drive or a share: "\\?\" (read as written), "\\.\"
  // (read as a plain path), either spelled with either separator ("//?/", "\\?/", "//./"), and
  // the kernel's "\??\". Before anything else ("\\.\pipe\x") the path names a device, and
  // stays as it is.
  const std::wstring& text = path.native();
  const bool prefixed = text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[3]) &&
                        ((IsSeparator(text[1]) && (text[2] == L'?' || text[2] == L'.')) ||
                         (text[1] == L'?' && text[2] == L'?'));
  if (!prefixed) return path;
  const std::wstring rest = text.substr(4);
  if (rest.size() > 4 && (rest[0] | 0x20) == L'u' && (rest[1] | 0x20) == L'n' && (rest[2] | 0x20) == L'c' &&
      IsSeparator(rest[3])) {
    return fs::path(L"\\\\" + rest.substr(4));
  }
  const bool drive = rest.size() >= 2 && ((rest[0] | 0x20) >= L'a' && (rest[0] | 0x20) <= L'z') && rest[1] == L':' &&
                     (rest.size() == 2 || IsSeparator(rest[2]));
  if (drive) return fs::path(rest);
#endif
  return path;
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
