// Line-list helpers for the tests and the fuzzer, each one call over what the program itself
// runs (Read, ReplaceLines, ForEachContaining, WriteTo, SafeReplaceFile). Without GoogleTest,
// so the fuzzer can link it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caps/file_io.h"
#include "caps/line_list.h"

// windows.h names ReplaceFileA or ReplaceFileW so in a test that includes it first.
#undef ReplaceFile

namespace caps {

// The same lines, break bytes aside.
bool operator==(const LineList& a, const LineList& b);

}  // namespace caps

namespace caps::testing {

// Edits from a list of (index, text), in ascending order.
LineEdits Edits(std::initializer_list<std::pair<std::size_t, std::string_view>> edits);

// Reads the whole file; throws CapsError naming the path when it cannot be opened or read.
LineList ReadLines(const std::filesystem::path& path);

// Replaces the existing file `path` with what `produce` writes, as a save does (its lock held,
// the file's folder its only one), whatever bytes it holds now; throws CapsError on failure.
void ReplaceFile(const std::filesystem::path& path, const std::function<void(ByteSink&)>& produce);

// Every line followed by CR LF, with `edits` in place of their lines.
void WriteTo(ByteSink& sink, const LineList& lines, const LineEdits& edits = {});

// Replaces the file with the list's bytes as a save does; throws CapsError on failure.
void WriteLines(const std::filesystem::path& path, const LineList& lines);

// The bytes WriteTo writes, in memory.
std::string Join(const LineList& lines, const LineEdits& edits = {});

// Indexes of all lines that contain `needle`, in order.
std::vector<std::size_t> LinesContaining(const LineList& lines, std::string_view needle);

// ReplaceLines with one edit; throws CapsError for an index outside the list.
void ReplaceLine(LineList& lines, std::size_t index, std::string_view line);

}  // namespace caps::testing
