// Which folder a path names when the user hands one over: on a command line, or dropped on a
// window. A folder opens itself, a file (a data file dragged onto the program) the folder that
// holds it; anything else opens nothing. Both windows and both windows' command lines use it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace caps {

// The folder to open for `given`, made absolute against the working directory, with no
// trailing separator except at a root; none when nothing exists at `given`.
std::optional<std::filesystem::path> FolderToOpen(const std::filesystem::path& given);

// One Windows command-line argument as CommandLineToArgvW split it, repaired where Windows
// quoting ate a backslash: Explorer passes a drive root as "C:\", whose \" reads as a quote
// character, so the argument arrives as C:" (and a folder as C:\Mods"). A path cannot hold a
// quote, so everything from the first quote on is taken for the lost backslash.
std::wstring RepairQuotedArgument(std::wstring argument);

}  // namespace caps
