// The sentences of reasons.h.
#include "caps/reasons.h"

#include <new>

#include "caps/caps_error.h"

namespace caps {

std::string CauseText(Cause cause, int code) {
  switch (cause) {
    case Cause::kPermissionDenied: return "permission denied";
    case Cause::kReadOnly: return "the file or the disk is read-only";
    case Cause::kInUse: return "it is in use by another program";
    case Cause::kDiskFull: return "the disk is full";
    case Cause::kNoSuchFile: return "there is no such file or folder";
    case Cause::kPathTooLong: return "the path is too long";
    case Cause::kIoError: return "the disk reported an error";
    case Cause::kNoMemory: return "not enough memory";
    case Cause::kOther: break;
  }
  return "system error " + std::to_string(code);
}

std::string Shown(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  std::string quoted(1, '"');
  quoted.append(text.begin(), text.end()).push_back('"');
  return quoted;
}

std::string WithReason(std::string_view message, const std::exception& error) {
  std::string reason;
  if (const auto* caps_error = dynamic_cast<const CapsError*>(&error)) {
    reason = caps_error->reason().empty() ? caps_error->what() : caps_error->reason();
  } else if (dynamic_cast<const std::bad_alloc*>(&error)) {
    reason = "There was not enough memory.";
  } else {
    reason = std::string("Unexpected failure: ") + error.what() + ".";
  }
  return WithReason(message, reason);
}

std::string WithReason(std::string_view message, std::string_view reason) {
  std::string text(message);
  text.append("\n\n").append(reason);
  return text;
}

namespace reason {

std::string Missing(const std::filesystem::path& file) { return Shown(file) + " is missing."; }

std::string NotRegular(const std::filesystem::path& file) {
  return Shown(file) + " is not a regular file (it is a folder, a pipe or a device).";
}

std::string OutsideMod(const std::filesystem::path& file, const std::filesystem::path& target) {
  return Shown(file) + " is a link to " + Shown(target) + ", outside the mod and under another name.";
}

std::string SameFile(const std::filesystem::path& file, const std::filesystem::path& other) {
  return Shown(file) + " and " + Shown(other) + " are the same file (a link), so they cannot be two data files.";
}

std::string WideText(const std::filesystem::path& file) {
  return Shown(file) + " is UTF-16 or UTF-32 text, which Musterly cannot edit; save it as UTF-8 or ANSI.";
}

std::string TooLarge(const std::filesystem::path& file) { return Shown(file) + " is larger than 1 GiB."; }

std::string CannotRead(const std::filesystem::path& file, int code) {
  return Shown(file) + " cannot be read: " + CauseText(CauseOf(code), code) + ".";
}

std::string CannotWrite(const std::filesystem::path& file, int code) {
  return Shown(file) + " cannot be written: " + CauseText(CauseOf(code), code) + ".";
}

std::string ReadOnly(const std::filesystem::path& file) { return Shown(file) + " is read-only."; }

std::string NoFolder(const std::filesystem::path& folder) { return Shown(folder) + " does not exist."; }

std::string LockedTooLong() { return "Another save kept the files locked for more than 10 seconds."; }

std::string ShortBlock(const char* faction, const std::filesystem::path& file, std::size_t line) {
  return std::string("The ") + faction + " skirmish block of " + Shown(file) + " (line " + std::to_string(line) +
         ") has fewer than three lines.";
}

std::string ShortBlocks(const char* faction, const std::filesystem::path& file) {
  return std::string("The ") + faction + " skirmish blocks of " + Shown(file) + " hold fewer than three lines in all.";
}

std::string NoBlock(const char* faction, const std::filesystem::path& file) {
  return Shown(file) + " has no skirmish block for " + faction + ".";
}

std::string NoOtherFaction() {
  return "Neither factions file has a space cap line for a faction besides Empire, Rebel and Underworld.";
}

std::string ValuesRunTogether(const std::filesystem::path& file, std::size_t line) {
  return "The values of line " + std::to_string(line) + " of " + Shown(file) +
         " would run into each other; put them on lines of their own.";
}

std::string NotLoaded() { return "No mod folder has been loaded yet, or the last load failed."; }

std::string ValuesMoved(const std::filesystem::path& file, std::size_t line) {
  return "The values of line " + std::to_string(line) + " of " + Shown(file) +
         " are no longer where the load found them; load again.";
}

std::string ChangedByAnother(const std::filesystem::path& file) {
  return Shown(file) + " was changed by another program since it was loaded or saved.";
}

std::string AlreadySaved(const std::vector<std::filesystem::path>& files) {
  std::string text = "Already saved before that: ";
  for (std::size_t i = 0; i < files.size(); ++i) text.append(i ? ", " : "").append(Shown(files[i]));
  return text + ".";
}

std::string NotAnInteger(std::string_view field_name) {
  std::string text = "The ";
  text.append(field_name).append(" is not a whole number.");
  return text;
}

}  // namespace reason

}  // namespace caps
