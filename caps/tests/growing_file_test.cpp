// A file that another writer appends to while a load reads it. On POSIX systems the read goes
// on to the end it finds, so it gives the file as it stood at one moment: a prefix of what the
// writer leaves, at least what was there when the read began, split into exactly that prefix's
// lines and stamped with its hash. On Windows the read shares the file with readers only, so it
// refuses, saying which file is in use.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/file_stamp.h"
#include "caps/line_list.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

FileStamp StampOf(std::string_view bytes) {
  StampMaker maker;
  maker.Add(bytes);
  return maker.Finish();
}

// Appends numbered lines to a file in pieces of a few kilobytes, each flushed at once, from
// its construction (which waits for the first piece) until Stop, or until it has added
// `limit` bytes, so that a slow reader still sees an end.
class Appender {
 public:
  Appender(const std::filesystem::path& path, std::size_t limit)
      : out_(path, std::ios::binary | std::ios::app), thread_([this, limit] { Run(limit); }) {
    while (pieces_.load() == 0) std::this_thread::yield();
  }
  ~Appender() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    out_.close();
  }

 private:
  void Run(std::size_t limit) {
    std::size_t added = 0;
    for (std::size_t n = 0; added < limit && (n == 0 || !stop_); ++n) {
      std::string piece;
      while (piece.size() < 3000) piece += "\t<Grown>" + std::to_string(n) + "</Grown>\r\n";
      out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      out_.flush();
      added += piece.size();
      ++pieces_;
    }
  }

  std::ofstream out_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> pieces_{0};
  std::thread thread_;  // last: starts once the members it uses are there
};

class GrowingFileTest : public testing::TempFolderTest {};

TEST_F(GrowingFileTest, ReadGivesOneMomentOfTheFileOrSaysItIsInUse) {
  // Sizes on either side of the heap's limit and of a read piece, and several pieces: a file
  // that grows past the size it had when the read began moves the buffer, and the split
  // starts again in the new one.
  int grown_in_all = 0;
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{300} << 10, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string start;
    while (start.size() < size) start += "<Line>" + std::to_string(start.size()) + "</Line>\r\n";
    int grown = 0;
    for (int round = 0; round < 30 && grown < 3; ++round) {
      const std::filesystem::path path = root_ / ("grows" + std::to_string(size) + "-" + std::to_string(round) + ".xml");
      WriteBytes(path, start);
      LineList list;
      FileStamp stamp;
      std::uintmax_t before = 0;
      {
        Appender appender(path, std::size_t{8} << 20);
        before = std::filesystem::file_size(path);
#ifdef _WIN32
        try {
          list.Read(path);
          ADD_FAILURE() << "read a file another program writes";
        } catch (const CapsError& error) {
          EXPECT_NE(std::string(error.what()).find(path.filename().string()), std::string::npos) << error.what();
        }
        grown = 3;
        continue;
#else
        stamp = list.Read(path);
#endif
      }
      const std::string after = ReadBytes(path);
      ASSERT_GE(stamp.size, before);
      ASSERT_LE(stamp.size, after.size());
      const std::string_view read = std::string_view(after).substr(0, static_cast<std::size_t>(stamp.size));
      ASSERT_EQ(stamp, StampOf(read));
      ASSERT_EQ(list, LineList::FromBytes(read));
      // The lines are found from their marks too, the last ones first.
      const LineList expected = LineList::FromBytes(read);
      for (std::size_t i = expected.Count(); i-- > 0 && i + 200 > expected.Count();) ASSERT_EQ(list.Get(i), expected.Get(i));
      grown += stamp.size > before;
    }
    grown_in_all += grown;
  }
  // The writer outruns some reads, so they end past where they began. Which ones is up to the
  // scheduler: the read of a small file may end before the writer's next piece.
  EXPECT_GT(grown_in_all, 0);
}

}  // namespace
}  // namespace caps
