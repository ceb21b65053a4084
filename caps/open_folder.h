// How a path handed over (on a command line, by a drop, in the folder lists) is spelled and
// read: as written, never as a sibling Windows would take it for. Both windows, their command
// lines, the folder lists and the Windows file access use it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace caps {

// Why FolderToOpen found nothing at `given`: the sentence under "Folder not found".
std::string NoFolderReason(const std::filesystem::path& given);

// `path` (absolute) in the form Windows reads as written: with the "\\?\" prefix where a part
// ends in a dot or a blank, which Windows would drop, reaching another folder (a sibling "mod"
// for "mod.") or none. Any other path, and every path elsewhere, is returned as it is.
std::filesystem::path AsWritten(const std::filesystem::path& path);

// `given` as a command line hands it to a load: as it is, unless Windows would read it as
// another folder (a part ending in a dot or a blank), then its absolute form as written.
std::filesystem::path FolderAsGiven(const std::filesystem::path& given);

// `given` made absolute against the working directory (on Windows, a drive's own for "Z:mod.")
// and tidied (no "." or ".." steps, one separator between parts) by its text alone: on Windows
// the system would drop a dot or a blank ending a part. Without a prefix (WithoutPrefix);
// `given` itself when the working directory is unknown.
std::filesystem::path AbsoluteAsGiven(const std::filesystem::path& given);

// `path` without the prefix Windows takes before a drive or a share ("\\?\", "\\.\", "\??\",
// with either separator; "\\?\UNC\server\share" as "\\server\share"): the one form a name is
// judged in, shown and split into its parts. A device ("\\.\pipe\x") stays as it is.
std::filesystem::path WithoutPrefix(const std::filesystem::path& path);

// What is at `path`, read as written (see AsWritten), links followed.
enum class PathKind { kNothing, kFolder, kOther };
PathKind KindOf(const std::filesystem::path& path);

// The folders directly in `folder` (links to folders included), by their names; none when it
// cannot be read. Reads `folder` as written (see AsWritten).
std::vector<std::filesystem::path> SubfolderNames(const std::filesystem::path& folder);

// Every drive's root ("C:\", "D:\", ...), in letter order, without touching a drive; none elsewhere.
std::vector<std::filesystem::path> DriveRoots();

// One Windows command-line argument as CommandLineToArgvW split it, repaired where Windows
// quoting ate a backslash: Explorer passes a drive root as "C:\", whose \" reads as a quote
// character, so the argument arrives as C:" (and a folder as C:\Mods"). A path cannot hold a
// quote, so everything from the first quote on is taken for the lost backslash.
std::wstring RepairQuotedArgument(std::wstring argument);

}  // namespace caps
