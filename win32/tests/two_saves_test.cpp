// Two musterly-cli.exe processes started together, round after round, on a mod whose data
// files' paths are longer than 260 characters, each naming the folder another way: plain, with
// the "\\?\" prefix, with a trailing backslash. Both change Factions.xml. A save that says it
// succeeded has its value on disk; a refused one printed the changed-files message.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "caps/save_caps.h"
#include "caps/tests/windows_files.h"

namespace {

namespace fs = std::filesystem;
using caps::testing::CopyRaw;
using caps::testing::MakeFoldersRaw;
using caps::testing::ReadRaw;

// A started musterly-cli.exe, its output going to `output` (a "\\?\" path).
struct CliRun {
  HANDLE process = nullptr;
  std::wstring output;

  CliRun(const std::wstring& arguments, std::wstring output_path) : output(std::move(output_path)) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                     nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION started{};
    const fs::path exe = MUSTERLY_CLI_EXE;
    std::wstring command = L"\"" + exe.native() + L"\" " + arguments;
    if (::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &started)) {
      ::CloseHandle(started.hThread);
      process = started.hProcess;
    }
    ::CloseHandle(out);
  }
  ~CliRun() {
    if (process) ::CloseHandle(process);
  }
  // The exit status, or -1 when it did not end within a bounded wait.
  int Wait() {
    if (!process || ::WaitForSingleObject(process, 60'000) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    ::GetExitCodeProcess(process, &status);
    return static_cast<int>(status);
  }
};

// `argument` quoted for CommandLineToArgvW: a backslash before the closing quote is doubled.
std::wstring Quoted(const std::wstring& argument) {
  return L"\"" + argument + (argument.ends_with(L'\\') ? L"\\\"" : L"\"");
}

TEST(TwoSaves, NoUpdateLostWhateverTheFolderIsCalled) {
  const char* rounds_text = std::getenv("MUSTERLY_TWO_SAVES_ROUNDS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 30;
  std::wstring deep = (fs::temp_directory_path() / "musterly-two-saves").native();
  const std::wstring prefix = L"\\\\?\\";
  while (deep.size() < 250) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  MakeFoldersRaw(prefix + deep);
  const std::wstring mod = prefix + deep + L"\\mod";
  ASSERT_NO_FATAL_FAILURE(CopyRaw(MUSTERLY_SAMPLE_MOD, mod, true));
  ASSERT_GT(mod.size() - prefix.size() + std::wstring(L"\\data\\xml\\Factions.xml").size(), 260u);
  const std::wstring spellings[] = {deep + L"\\mod", mod, deep + L"\\mod\\"};
  const std::string changed = caps::kFilesChangedMessage;
  int both = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(CopyRaw(MUSTERLY_SAMPLE_MOD, mod, true));
    const std::wstring& first = spellings[round % 3];
    const std::wstring& second = spellings[(round + 1) % 3];
    CliRun a(L"set " + Quoted(first) + L" empire_space=71", prefix + deep + L"\\out-a");
    CliRun b(L"set " + Quoted(second) + L" rebel_space=72", prefix + deep + L"\\out-b");
    const int status_a = a.Wait();
    const int status_b = b.Wait();
    CliRun show(L"show " + Quoted(spellings[0]), prefix + deep + L"\\out-show");
    ASSERT_EQ(show.Wait(), 0);
    const std::string shown = ReadRaw(show.output);
    for (const auto& [status, output, line] : {std::tuple{status_a, a.output, "empire_space 71"},
                                               std::tuple{status_b, b.output, "rebel_space 72"}}) {
      SCOPED_TRACE(line);
      if (status == 0) {
        EXPECT_NE(shown.find(line), std::string::npos) << "reported saved but not on disk:\n" << shown;
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_NE(ReadRaw(output).find(changed), std::string::npos) << ReadRaw(output);
      }
    }
    if (status_a == 0 && status_b == 0) ++both;
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << rounds << " rounds, both saved in " << both << "\n";
}

}  // namespace
