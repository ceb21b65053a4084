// What the front ends share above the load and the save: the caption, a disabled field's note,
// the load and save of a window's opened folder with what they add about the folders involved,
// and the lines a save would give CR LF. A front end calls these; the rules stay below.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"
#include "caps/outcome.h"

namespace caps {

// The mod folder `state` holds, from its data folder; empty unless the last load completed.
std::filesystem::path LoadedMod(const CapState& state);

// The main window's caption, UTF-8: "Qarn musterly", after the loaded mod folder's own name and
// " - " once a load completed.
std::string WindowCaption(const CapState& state);

// What a window tells about a field it shows disabled: the files have no such cap, and why
// where the load said.
std::string DisabledNote(const CapState& state, CapField field);

// LoadCaps of the folder a window's list, or the command line, has open. A failed load's reason
// gets a line naming the mod folder when the one opened lies inside a mod, and one saying which
// folder was loaded and how to open the other when the list has another entry selected.
Outcome LoadOpened(CapState& state, CapFields& fields, const std::filesystem::path& opened,
                   const std::filesystem::path& selected);

// SaveCaps from a window: when it wrote files, its reason gets a line naming the mod folder written,
// which says so when `opened`, the folder the window's list has open, is another one.
Outcome SaveNamingFolder(CapState& state, CapFields& fields, const std::filesystem::path& opened);

// A data file whose write would give some of its lines another line break than they had.
struct NewBreaks {
  std::filesystem::path file;  // as found in the data folder
  std::filesystem::path real;  // the file written, links followed
  std::size_t lines;
};

// The data files of `state` with lines a save would give CR LF, counted on the lines as they
// are now: call it before the save.
std::vector<NewBreaks> LinesGivenCrLf(const CapState& state);

// Which folder a path handed over names (on a command line, or dropped on a window): a folder
// opens itself, a mod's data file the mod folder, any other file the folder that holds it.
// The folder to open for `given`, made absolute against the working directory, with no
// trailing separator except at a root; none when nothing exists at `given`. On Windows a name
// ending in a dot or a blank is kept as it is (see AsWritten), never taken for its sibling.
std::optional<std::filesystem::path> FolderToOpen(const std::filesystem::path& given);

// The mod folder when `path` is its "data" folder, the "xml" folder in that, or one of the three
// data files there (letter case aside, as the load matches them), and a load of the mod reads
// that very data folder; nothing for any other path. A relative `path` is taken against the
// working directory.
std::optional<std::filesystem::path> ModFolderAbove(const std::filesystem::path& path);

}  // namespace caps
