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

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (file != INVALID_HANDLE_VALUE && ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return bytes;
}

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

void CopyRaw(const fs::path& from, const std::wstring& to) {
  ::CreateDirectoryW(to.c_str(), nullptr);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::wstring target = to + L"\\" + entry.path().filename().native();
    if (entry.is_directory()) {
      CopyRaw(entry.path(), target);
    } else {
      ASSERT_TRUE(::CopyFileW(entry.path().c_str(), target.c_str(), FALSE)) << ::GetLastError();
    }
  }
}

TEST(TwoSaves, NoUpdateLostWhateverTheFolderIsCalled) {
  const char* rounds_text = std::getenv("MUSTERLY_TWO_SAVES_ROUNDS");
  const int rounds = rounds_text ? std::atoi(rounds_text) : 30;
  std::wstring deep = (fs::temp_directory_path() / "musterly-two-saves").native();
  const std::wstring prefix = L"\\\\?\\";
  const std::wstring top = prefix + deep;
  while (deep.size() < 250) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  for (std::size_t at = top.size(); at != std::wstring::npos; at = (prefix + deep).find(L'\\', at + 1)) {
    ::CreateDirectoryW((prefix + deep).substr(0, at).c_str(), nullptr);
  }
  const std::wstring mod = prefix + deep + L"\\mod";
  ::CreateDirectoryW((prefix + deep).c_str(), nullptr);
  ASSERT_NO_FATAL_FAILURE(CopyRaw(MUSTERLY_SAMPLE_MOD, mod));
  ASSERT_GT(mod.size() - prefix.size() + std::wstring(L"\\data\\xml\\Factions.xml").size(), 260u);
  const std::wstring spellings[] = {deep + L"\\mod", mod, deep + L"\\mod\\"};
  const std::string changed = caps::kFilesChangedMessage;
  int both = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(CopyRaw(MUSTERLY_SAMPLE_MOD, mod));
    const std::wstring& first = spellings[round % 3];
    const std::wstring& second = spellings[(round + 1) % 3];
    CliRun a(L"set " + Quoted(first) + L" empire_space=71", prefix + deep + L"\\out-a");
    CliRun b(L"set " + Quoted(second) + L" rebel_space=72", prefix + deep + L"\\out-b");
    const int status_a = a.Wait();
    const int status_b = b.Wait();
    CliRun show(L"show " + Quoted(spellings[0]), prefix + deep + L"\\out-show");
    ASSERT_EQ(show.Wait(), 0);
    const std::string shown = ReadAll(show.output);
    for (const auto& [status, output, line] : {std::tuple{status_a, a.output, "empire_space 71"},
                                               std::tuple{status_b, b.output, "rebel_space 72"}}) {
      SCOPED_TRACE(line);
      if (status == 0) {
        EXPECT_NE(shown.find(line), std::string::npos) << "reported saved but not on disk:\n" << shown;
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_NE(ReadAll(output).find(changed), std::string::npos) << ReadAll(output);
      }
    }
    if (status_a == 0 && status_b == 0) ++both;
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << rounds << " rounds, both saved in " << both << "\n";
}

}  // namespace
