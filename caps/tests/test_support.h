// Shared test helpers: a fresh folder per test, exact-byte files, and fields kept in memory.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/cap_fields.h"

namespace caps::testing {

// The eight fields, their enabled flags and every message shown, in memory.
class MemoryFields : public CapFields {
 public:
  std::string GetText(CapField field) const override { return texts[Index(field)]; }
  void SetText(CapField field, const std::string& text) override { texts[Index(field)] = text; }
  bool IsEnabled(CapField field) const override { return enabled[Index(field)]; }
  void SetEnabled(CapField field, bool on) override { enabled[Index(field)] = on; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  std::string& operator[](CapField field) { return texts[Index(field)]; }
  // All eight texts in check order, for comparing whole rows of fields.
  std::vector<std::string> All() const { return {texts.begin(), texts.end()}; }

  std::array<std::string, 8> texts{};
  std::array<bool, 8> enabled{true, true, true, true, true, true, true, true};
  std::vector<std::string> messages;

 private:
  static std::size_t Index(CapField field) { return static_cast<std::size_t>(field); }
};

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);

// A fresh, empty folder under the test temp dir, removed again in TearDown.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path root_;
};

// Three small data files with every cap in place; the tests change one thing at a time.
struct ModFiles {
  std::string constants;
  std::string factions;
  std::string expansion;
};
ModFiles SmallMod();
// Writes the files as data/xml/<name> below `mod` with the usual names.
void WriteMod(const std::filesystem::path& mod, const ModFiles& files);

// Copies the whole sample mod below `to` and returns the copy's folder.
std::filesystem::path CopySampleMod(const std::filesystem::path& to);
std::filesystem::path SampleModFolder();

}  // namespace caps::testing
