// The reasons shown under a failed load's or save's message: one short English sentence each,
// saying what was wrong and where. Every such sentence is made here, so they read alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace caps {

// The common causes of a failed system call, named in our own words: the system's texts are
// in the user's language, which the rest of a reason is not.
enum class Cause {
  kPermissionDenied,
  kReadOnly,
  kInUse,
  kDiskFull,
  kNoSuchFile,
  kPathTooLong,
  kIoError,
  kNoMemory,
  kOther,
};

// The cause of a system error code (errno on POSIX, a Win32 error on Windows); defined in each
// platform's file code.
Cause CauseOf(int code);

// "permission denied", ..., or "system error N" for kOther.
std::string CauseText(Cause cause, int code);

// UTF-8 text as a reason shows it: control characters (C0, DEL and C1, U+0080 to U+009F) and
// bytes that are no UTF-8 become escapes (\t, \x1b, \x9b, ...), so a name in the mod can neither
// command a terminal nor break a message into lines.
std::string EscapedText(std::string_view text);

// A path as it is shown in a reason: UTF-8, escaped, in quotes.
std::string Shown(const std::filesystem::path& path);

// The reason a user reads for `error`, escaped.
std::string ReasonOf(const std::exception& error);

namespace reason {

std::string Missing(const std::filesystem::path& file);
std::string NotRegular(const std::filesystem::path& file);
std::string OutsideMod(const std::filesystem::path& file, const std::filesystem::path& target);
std::string SameFile(const std::filesystem::path& file, const std::filesystem::path& other);
std::string WideText(const std::filesystem::path& file);
std::string TooLarge(const std::filesystem::path& file);
std::string CannotRead(const std::filesystem::path& file, int code);
std::string CannotWrite(const std::filesystem::path& file, int code);
std::string ReadOnly(const std::filesystem::path& file);
// What the system marks the file as ("append-only", "immutable"), which keeps it from being replaced.
std::string MarkedAs(const std::filesystem::path& file, std::string_view mark);
// A file this user may not write, though it carries no read-only mark: `owner` may.
std::string NotWritable(const std::filesystem::path& file, std::string_view owner);
// A file whose final path, links followed, the system cannot give.
std::string LinkEndUnknown(const std::filesystem::path& file);
std::string NoFolder(const std::filesystem::path& folder);
// `wait` is how long the save waited for the lock, so the sentence tells the wait that was used.
std::string LockedTooLong(const std::filesystem::path& file, std::chrono::milliseconds wait);
// Line numbers count from 1, as a text editor shows them.
std::string ShortBlock(const char* faction, const std::filesystem::path& file, std::size_t line);
std::string ShortBlocks(const char* faction, const std::filesystem::path& file);
std::string NoBlock(const char* faction, const std::filesystem::path& file);
std::string NoOtherFaction();
std::string EmptyLine(const char* faction, const std::filesystem::path& file, std::size_t line);
// `cap` names the cap whose value would not read back, as a sentence names it inside.
std::string ValuesRunTogether(const std::filesystem::path& file, std::size_t line, std::string_view cap);
// The fields that hold no whole number, each as a sentence names it inside with the bytes it
// holds, and which numbers a cap takes.
std::string NotIntegers(const std::vector<std::pair<std::string, std::string>>& fields);
std::string NotLoaded();
std::string TooLargeToSave(const std::filesystem::path& file);
std::string ChangedByAnother(const std::filesystem::path& file);
std::string AlreadySaved(const std::vector<std::filesystem::path>& files);
// `opened`, a data folder or file, lies inside the mod folder `mod`.
std::string InsideMod(const std::filesystem::path& opened, const std::filesystem::path& mod);
// A failed load while the folder list had another entry selected than the one opened.
std::string SelectedNotOpened(const std::filesystem::path& loaded, const std::filesystem::path& selected);
// The folder a save wrote into, the loaded mod, and `opened`, the folder list's, when that is
// another one (empty when there is no list).
std::string SavedInto(const std::filesystem::path& mod, const std::filesystem::path& opened);
// A field the files have no cap for; `why` is the load's reason, if it gave one.
std::string NoSuchCap(std::string_view field_name, std::string_view why);
// A refused save's last sentence; a save's, and a preview's, when no value differs from the files.
inline constexpr char kNothingWritten[] = "No file was written.";
inline constexpr char kNoValueChanged[] = "No value changed: no file was written.";
inline constexpr char kNothingWouldChange[] = "Nothing would change: no file would be written.";
// How many lines of `file` a save writes with other line breaks than they had (every line is
// written with CR LF).
std::string NewLineBreaks(const std::filesystem::path& file, std::size_t lines);

}  // namespace reason

}  // namespace caps
