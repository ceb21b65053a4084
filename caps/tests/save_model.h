// Random mods in odd layouts and random runs of edits and saves on each, checked against a small
// model of what a load finds and a save writes that shares no code with the program's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace caps::testing {

// One run from `seed`: a mod written below `folder`, loaded, then edited and saved a few times.
// Returns an empty text when every check held, else what went wrong.
std::string RunSaveModel(std::uint64_t seed, const std::filesystem::path& folder);

}  // namespace caps::testing
