// The sentences of reasons.h.
#include "caps/reasons.h"

#include <cstdio>
#include <new>

#include "caps/caps_error.h"
#include "caps/latin1.h"
#include "caps/text_rules.h"
#include "caps/utf8_path.h"

namespace caps {

// Turns what went wrong in a load or save into one English string, with functions that keep no
// state and can be called in any order. A path goes through Shown, which quotes what EscapedText
// makes of it, and EscapedText measures its input one UTF-8 sequence at a time with Utf8Length. A
// system error code goes through CauseOf and then CauseText to become words. ReasonOf does the
// same for a caught exception, and the functions in `reason` fit these pieces into fixed
// sentences.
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
  // Reached for kOther, and for a value that is no enumerator; the number is then all there is to
  // tell, so code 1234 reads "system error 1234".
  return "system error " + std::to_string(code);
}

namespace {

// The length of the UTF-8 sequence at the start of `text`, 0 when it is none (a stray or
// overlong byte, a surrogate, past U+10FFFF, or cut short).
std::size_t Utf8Length(std::string_view text) {
  // `text` must not be empty, since its first byte is read unchecked. The cast matters where char
  // is signed: 0xC3 would otherwise compare as a negative number and pass for ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
  // leads from 0xF5 on would pass U+10FFFF, so these give 0.
  const std::size_t length = lead < 0xC2 ? 0 : lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : lead <= 0xF4 ? 4 : 0;
  // The second byte's range shuts out overlong forms, surrogates and code points past U+10FFFF.
  const int low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const int high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // The length is tested before byte(1) is read, so a lead byte at the very end of the text is
  // never read past. Here `length` is 0 or at least 2, as ASCII has already returned.
  if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
  // Third and fourth bytes have no special ranges. For E2 82 AC the lead gives 3, 82 lies within
  // 80 to BF, and so does AC, so the result is 3.
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// Backslashes are copied unchanged, which is why escaping a text twice gives the same as escaping
// it once.
std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text.substr(i));
    const auto lead = static_cast<unsigned char>(text[i]);
    if (length == 0 || (length == 1 && IsControlByte(lead))) {
      AppendEscape(out, lead);
      // Only the one bad byte is passed over, so the loop moves on and good text after it
      // survives: in E2 41 the E2 is escaped and the A is kept.
      ++i;
    } else if (length == 2 && lead == 0xC2 && IsControlByte(static_cast<unsigned char>(text[i + 1]))) {
      // For these code points the second byte equals the code point, so C2 9B shows as \x9b, just
      // as a stray byte 9B does.
      AppendEscape(out, static_cast<unsigned char>(text[i + 1]));  // U+0080 to U+009F
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string Shown(const std::filesystem::path& path) {
  std::string quoted(1, '"');
  quoted.append(EscapedText(Utf8Of(path)));
  quoted.push_back('"');
  return quoted;
}

// The casts are on pointers, so a type that does not match gives null instead of throwing. A
// CapsError without a reason falls back to its what().
std::string ReasonOf(const std::exception& error) {
  if (const auto* caps_error = dynamic_cast<const CapsError*>(&error)) {
    // A reason is made of escaped parts already, and escaping is idempotent on them.
    return EscapedText(caps_error->reason().empty() ? caps_error->what() : caps_error->reason());
  }
  // Also matches types derived from std::bad_alloc; the text of its what() differs between
  // standard libraries, so it is not shown.
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "There was not enough memory.";
  return EscapedText(std::string("Unexpected failure: ") + error.what() + ".");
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

// The limit is spelled out as text here and in TooLargeToSave, the refusal PlanFile gives past
// kMaxDataFileBytes, so a new limit means changing both sentences.
std::string TooLarge(const std::filesystem::path& file) { return Shown(file) + " is larger than 1 GiB."; }

std::string CannotRead(const std::filesystem::path& file, int code) {
  return Shown(file) + " cannot be read: " + CauseText(CauseOf(code), code) + ".";
}

std::string CannotWrite(const std::filesystem::path& file, int code) {
  return Shown(file) + " cannot be written: " + CauseText(CauseOf(code), code) + ".";
}

std::string ReadOnly(const std::filesystem::path& file) { return Shown(file) + " is read-only."; }

// `mark` goes in as given, without escaping, so callers must pass plain words.
std::string MarkedAs(const std::filesystem::path& file, std::string_view mark) {
  return Shown(file) + " is " + std::string(mark) + ".";
}

std::string NotWritable(const std::filesystem::path& file, std::string_view owner) {
  return Shown(file) + " belongs to " + EscapedText(owner) + ", and this user may not write it.";
}

std::string LinkEndUnknown(const std::filesystem::path& file) {
  return Shown(file) + " cannot be followed to the file it names: the system gives no final path for it.";
}

std::string NoFolder(const std::filesystem::path& folder) { return Shown(folder) + " does not exist."; }

std::string LockedTooLong(const std::filesystem::path& file, std::chrono::milliseconds wait) {
  // The cast drops the fraction, which keeps "more than" true: 1500 ms reads "more than 1 second".
  // Below a second the milliseconds are shown, as in "400 ms".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  std::string span = seconds >= 1 ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                                  : std::to_string(wait.count()) + " ms";
  return Shown(file) + " stayed locked for more than " + span +
         ": another save, or another program, may hold it.";
}

std::string ShortBlock(const char* faction, const std::filesystem::path& file, std::size_t line) {
  // The first piece must be a std::string, since two char pointers cannot be added. `line` is
  // printed as given, so a caller holding an index from 0 adds 1 first.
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

std::string EmptyLine(const char* faction, const std::filesystem::path& file, std::size_t line) {
  return std::string("Line ") + std::to_string(line) + " of " + Shown(file) + ", which holds the " + faction +
         " ground cap, is empty; doubled line breaks (CR CR LF) are the usual cause.";
}

std::string ValuesRunTogether(const std::filesystem::path& file, std::size_t line, std::string_view cap) {
  return "The values of line " + std::to_string(line) + " of " + Shown(file) + " would run into each other, and " +
         std::string(cap) + " would not read back as meant; put them on lines of their own.";
}

std::string NotLoaded() { return "No mod folder has been loaded yet, or the last load failed."; }

std::string TooLargeToSave(const std::filesystem::path& file) {
  return "Saved, " + Shown(file) + " would be larger than 1 GiB, which no load takes.";
}

std::string ChangedByAnother(const std::filesystem::path& file) {
  return Shown(file) + " was changed by another program since it was loaded or saved.";
}

// Expects at least one file, as an empty list would leave nothing after the colon; SaveCaps calls
// it only once something was written.
std::string AlreadySaved(const std::vector<std::filesystem::path>& files) {
  std::string text = "Already saved before that: ";
  for (std::size_t i = 0; i < files.size(); ++i) text.append(i ? ", " : "").append(Shown(files[i]));
  return text + ".";
}

std::string InsideMod(const std::filesystem::path& opened, const std::filesystem::path& mod) {
  return Shown(opened) + " lies inside a mod: open the mod folder " + Shown(mod) + " and load again.";
}

std::string SelectedNotOpened(const std::filesystem::path& loaded, const std::filesystem::path& selected) {
  return "The folder loaded was " + Shown(loaded) + ", the one opened in the list; " + Shown(selected) +
         " is only selected: a double click or Enter opens it.";
}

std::string SavedInto(const std::filesystem::path& mod, const std::filesystem::path& opened) {
  std::string text = "Saved into the mod folder " + Shown(mod);
  // Paths are compared as written, without asking the disk, so two spellings of one folder count
  // as different and both are named.
  if (!opened.empty() && opened != mod) {
    text += ", the one loaded, not " + Shown(opened) + ", which the folder list has open";
  }
  return text + ".";
}

std::string NoSuchCap(std::string_view field_name, std::string_view why) {
  std::string text = "The files have no ";
  text.append(field_name).append(".");
  // `why` is added unchanged after the full stop, so it has to be a whole sentence already fit to
  // show.
  if (!why.empty()) text.append(" ").append(why);
  return text;
}

std::string NewLineBreaks(const std::filesystem::path& file, std::size_t lines) {
  // Both the noun and the verb follow the count: 1 gives "1 line of ... changes its line break", 3
  // gives "3 lines of ... change their line breaks".
  return std::to_string(lines) + (lines == 1 ? " line of " : " lines of ") + Shown(file.filename()) +
         (lines == 1 ? " changes its line break" : " change their line breaks") + " to CR LF.";
}

std::string NotIntegers(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text = fields.size() == 1 ? "Not a whole number: " : "Not whole numbers: ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The first field is tested for before the last, so a single field gets no "and". Three fields
    // come out as A, B and C, each followed by its text in brackets.
    text.append(i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ").append(fields[i].first).append(" (\"");
    // The bytes as the window shows them, each as its Latin-1 letter.
    for (const char c : fields[i].second) {
      // EscapedText would not do here, as it reads bytes as UTF-8: a lone E9 would become an
      // escape, while as Latin-1 it becomes the letter é, written as C3 A9.
      const auto byte = static_cast<unsigned char>(c);
      if (IsControlByte(byte)) {
        AppendEscape(text, byte);
      } else {
        AppendLatin1Utf8(text, byte);
      }
    }
    text.append("\")");
  }
  char hex[16];
  // The cast matches what %llX expects. The buffer holds 15 digits and the terminator, and
  // snprintf cuts anything longer rather than writing past the end.
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(kHighestHex));
  return text + ". A cap takes a whole number from " + std::to_string(kLowestDecimal) + " to " +
         std::to_string(kHighestDecimal) + ", or a hexadecimal one up to $" + hex +
         " ($, x or 0x before its digits), with blanks allowed before it and nothing after it.";
}

}  // namespace reason

}  // namespace caps
