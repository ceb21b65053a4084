// The command line over the core: arguments checked first, then one load, then a show, a save
// or a preview. Every cap rule stays in the core.
#include "cli/cli.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "caps/cap_fields.h"
#include "caps/latin1.h"
#include "caps/front_end.h"
#include "caps/load_caps.h"
#include "caps/open_folder.h"
#include "caps/memory_fields.h"
#include "caps/outcome.h"
#include "caps/reasons.h"
#include "caps/save_caps.h"
#include "caps/text_rules.h"
#include "caps/utf8_path.h"
#include "musterly_version.h"

namespace musterly_cli {

namespace {

using caps::CapField;

constexpr char kHelp[] =
    "Usage: musterly-cli show [--json] [--] [MOD_FOLDER]\n"
    "       musterly-cli set [--dry-run] [--] [MOD_FOLDER] NAME=VALUE...\n"
    "       musterly-cli --help | --version\n"
    "\n"
    "Reads or sets the unit caps of the mod in MOD_FOLDER (the current folder when left out).\n";
// After the names, which come from the core's table.
constexpr char kHelpEnd[] =
    "A cap not named in 'set' is left as it is. --dry-run prints each line that would change\n"
    "and writes nothing. A file written gets CR LF after every line: --dry-run and set say, on\n"
    "standard error, how many lines of which file that changes, when any.\n"
    "The word after -- is MOD_FOLDER, even when it holds '='.\n"
    "Plain 'show' and --dry-run print control bytes as \\t, \\x1b, \\x9b and so on, and a\n"
    "backslash as \\\\. 'show --json' gives each cap's text as the file holds it with its number,\n"
    "and lists every other faction's cap with its file and line.\n"
    "Exit status: 0 done, 1 refused with nothing written (the message says why) or the output\n"
    "could not be written, 2 usage error, 3 some files saved before the save stopped.\n";

// The fields in memory. After the load a disabled field is a cap the files do not have; for a
// save only the named fields are enabled, so every other cap is left out. Reasons name them as
// the user does here.
class Fields : public caps::MemoryFields {
 public:
  std::string NameOf(CapField field) const override { return std::string(caps::NamesOf(field).name); }
};

// A JSON string holding every byte: bytes above 0x7F as the Latin-1 code points they stand
// for, so the output is valid UTF-8 and nothing is lost.
std::string JsonString(std::string_view bytes) {
  std::string json = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += c;
    } else if (caps::IsControlByte(byte)) {
      // Control characters, DEL and C1 among them, as escapes: valid JSON holding the same.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      caps::AppendLatin1Utf8(json, byte);
    }
  }
  return json + "\"";
}

// The bytes of a value or a line for a terminal: one line each, and nothing the terminal would
// take for a command. Control bytes, DEL and the bytes 0x80 to 0x9F (control characters to a
// terminal that reads Latin-1) become C-style escapes and a backslash is doubled, so the text
// can be read back without doubt.
std::string PlainText(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (caps::IsControlByte(byte)) {
      caps::AppendEscape(text, byte);
    } else {
      text += c;
    }
  }
  return text;
}

void PrintHelp(std::ostream& out) {
  out << kHelp << "Names:";
  for (std::size_t i = 0; i < caps::kCapFieldNames.size(); ++i) {
    out << (i == 5 ? "\n      " : "") << ' ' << caps::kCapFieldNames[i].name;
  }
  out << '\n' << kHelpEnd;
}

// The user's words in `problem` are escaped as every reason escapes them: a folder name from a
// glob may hold bytes a terminal takes for commands.
int Usage(std::ostream& err, const std::string& problem) {
  err << "musterly-cli: " << caps::EscapedText(problem) << "\nTry 'musterly-cli --help'.\n";
  return kUsage;
}

// Prints the message of `outcome`, if it has one.
void Print(const caps::Outcome& outcome, std::ostream& err) {
  const std::string text = caps::MessageText(outcome);
  if (!text.empty()) err << text << '\n';
}

// The exit status for what the core did.
int StatusOf(const caps::Outcome& outcome) {
  switch (outcome.kind) {
    case caps::Outcome::Kind::kLoaded:
    case caps::Outcome::Kind::kPreviewed:
    case caps::Outcome::Kind::kSaved: return kOk;
    case caps::Outcome::Kind::kPartlySaved: return kPartlySaved;
    case caps::Outcome::Kind::kRefused: break;
  }
  return kRefused;
}

// Loads `folder`; false after printing the core's message.
bool Load(caps::CapState& state, Fields& fields, const std::filesystem::path& folder, std::ostream& err) {
  // The folder typed is the folder loaded, also where Windows would read "mod." as "mod".
  const caps::Outcome outcome = caps::LoadOpened(state, fields, caps::FolderAsGiven(folder), {});
  Print(outcome, err);
  return outcome.kind == caps::Outcome::Kind::kLoaded;
}

std::string FileName(const std::filesystem::path& file) {
  return caps::EscapedText(caps::Utf8Of(file.filename()));
}

// A cap's text as the file holds it, and beside it its number where the text is a whole number.
// Appended, not concatenated: GCC 12 warns falsely (-Wrestrict) on a literal + a string.
std::string JsonCap(std::string_view text) {
  const std::optional<std::int64_t> number = caps::IntegerValue(text);
  std::string json = "\"value\": ";
  json.append(JsonString(text)).append(", \"number\": ").append(number ? std::to_string(*number) : "null");
  return json;
}

int Show(const std::filesystem::path& folder, bool json, std::ostream& out, std::ostream& err) {
  caps::CapState state;
  Fields fields;
  if (!Load(state, fields, folder, err)) return kRefused;
  const char* separator = "{";
  for (const caps::CapFieldNames& names : caps::kCapFieldNames) {
    const bool present = fields.IsEnabled(names.field);
    const std::string text = present ? fields.GetText(names.field) : std::string();
    if (json) {
      out << separator << '"' << names.name << "\": ";
      if (present) {
        out << '{' << JsonCap(text) << '}';
      } else {
        out << "null";
      }
      separator = ", ";
    } else {
      // One blank after the name, whatever blanks the value has before it in the file.
      const std::size_t digits = std::min(text.find_first_not_of(' '), text.size());
      out << names.name << ' ' << (present ? PlainText(std::string_view(text).substr(digits)) : "-") << '\n';
    }
  }
  if (!json) return kOk;
  // Each other faction's own cap, which the others field shows only the first of.
  out << ", \"others\": [";
  separator = "";
  caps::ForEachOther(state, [&](const caps::DataFile& file, const caps::CapSlot& slot) {
    // A data file's name is its ASCII name in any letter case, so it needs no escape beyond JSON's.
    out << separator << "{\"file\": " << JsonString(caps::Utf8Of(file.path.filename())) << ", \"line\": " << slot.line + 1
        << ", " << JsonCap(slot.TextIn(file.lines)) << '}';
    separator = ", ";
  });
  out << "]}\n";
  return kOk;
}

int Set(const std::filesystem::path& folder, const std::map<CapField, std::string>& values, bool dry_run,
        std::ostream& out, std::ostream& err) {
  caps::CapState state;
  Fields fields;
  if (!Load(state, fields, folder, err)) return kRefused;
  for (const auto& [field, name, accessible_name] : caps::kCapFieldNames) {
    const auto value = values.find(field);
    if (value != values.end() && !fields.IsEnabled(field)) {
      const std::string& why = state.AbsentReasons[static_cast<std::size_t>(field)];
      err << "musterly-cli: the files have no " << name << "\n\n"
          << why << (why.empty() ? "" : " ") << caps::reason::kNothingWritten << '\n';
      return kRefused;
    }
    fields.SetEnabled(field, value != values.end());
    if (value != values.end()) fields.SetText(field, value->second);
  }
  // Counted before the save, which gives every line it writes CR LF.
  const std::vector<caps::NewBreaks> breaks = caps::LinesGivenCrLf(state);
  // A named others_space is meant for every other faction, even where it equals the first one's.
  if (dry_run) {
    const caps::SavePreview preview = caps::PreviewSave(state, fields, caps::OthersField::kWhenEnabled);
    Print(preview.outcome, err);
    if (preview.outcome.kind != caps::Outcome::Kind::kPreviewed) return StatusOf(preview.outcome);
    if (preview.changes.empty()) err << caps::reason::kNothingWouldChange << '\n';
    for (const caps::LineChange& change : preview.changes) {
      out << FileName(change.file) << ':' << change.line_index + 1 << '\n'
          << "- " << PlainText(change.before) << '\n'
          << "+ " << PlainText(change.after) << '\n';
    }
    // Beside the changes, not among them: what reads the changes keeps reading the same lines.
    for (const caps::NewBreaks& file : breaks) {
      const auto changes = [&](const caps::LineChange& change) { return change.file == file.file; };
      if (std::any_of(preview.changes.begin(), preview.changes.end(), changes)) {
        err << caps::reason::NewLineBreaks(file.file, file.lines) << '\n';
      }
    }
    return kOk;
  }
  caps::Outcome outcome = caps::SaveCaps(state, fields, caps::OthersField::kWhenEnabled);
  for (const caps::NewBreaks& file : breaks) {
    if (std::find(outcome.written.begin(), outcome.written.end(), file.real) == outcome.written.end()) continue;
    if (!outcome.reason.empty()) outcome.reason.append("\n");
    outcome.reason.append(caps::reason::NewLineBreaks(file.file, file.lines));
  }
  Print(outcome, err);
  return StatusOf(outcome);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    PrintHelp(out);
    return kOk;
  }
  if (command == "--version") {
    out << "musterly-cli " << MUSTERLY_VERSION << '\n';
    return kOk;
  }
  if (command != "show" && command != "set") return Usage(err, "unknown command '" + command + "'");

  bool json = false;
  bool dry_run = false;
  std::optional<std::filesystem::path> folder;
  std::map<CapField, std::string> values;
  bool options_done = false;
  // The word right after "--" is the folder even when it holds '=', so any folder name can be
  // given; unless a folder or a NAME=VALUE came before.
  bool folder_next = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool folder_here = folder_next;
    folder_next = false;
    if (!options_done && arg == "--") {
      options_done = true;
      folder_next = !folder && values.empty();
    } else if (!options_done && arg == "--help") {
      PrintHelp(out);
      return kOk;
    } else if (!options_done && arg == "--json" && command == "show") {
      json = true;
    } else if (!options_done && arg == "--dry-run" && command == "set") {
      dry_run = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return Usage(err, "unknown option '" + arg + "'");
    } else if (command == "show") {
      if (folder) return Usage(err, "more than one folder given");
      folder = caps::PathFromUtf8(arg);
    } else if (folder_here || arg.find('=') == std::string::npos) {
      // The folder comes first; any later word must be a NAME=VALUE.
      if (folder || !values.empty()) return Usage(err, "'" + arg + "' has no '=' (write NAME=VALUE)");
      folder = caps::PathFromUtf8(arg);
    } else {
      const std::string name = arg.substr(0, arg.find('='));
      const std::optional<CapField> field = caps::CapFieldNamed(name);
      if (!field) {
        std::string names;
        for (const caps::CapFieldNames& known : caps::kCapFieldNames) names.append(names.empty() ? "" : ", ").append(known.name);
        return Usage(err, "unknown cap name '" + name + "' (the names: " + names + ")");
      }
      if (values.count(*field)) return Usage(err, "'" + name + "' is given twice");
      values[*field] = arg.substr(arg.find('=') + 1);
    }
  }
  if (command == "set" && values.empty()) return Usage(err, "no NAME=VALUE given");
  if (!folder) {
    std::error_code error;
    folder = std::filesystem::current_path(error);
    if (error) {
      // Started in a folder that was deleted since: there is no mod to load.
      const caps::Outcome refused{caps::Outcome::Kind::kRefused, caps::Outcome::Message::kSelectModFolder,
                                  error == std::errc::no_such_file_or_directory
                                      ? "The current folder no longer exists."
                                      : "The current folder cannot be found: " + error.message(),
                                  {}};
      Print(refused, err);
      return StatusOf(refused);
    }
  }
  if (command == "show") return Show(*folder, json, out, err);
  return Set(*folder, values, dry_run, out, err);
}

}  // namespace musterly_cli
