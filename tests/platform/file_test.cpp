/*
 * Exercises the file and random-number helpers against the real filesystem, judging them by what
 * they return and by what is then found on disk. The file tests share a fixture that hands every
 * test an empty scratch folder and deletes it afterwards. Calls that can fail return a result that
 * tests false on failure, so the tests assert it before they use the value or handle inside.
 */
#include "platform/file.hpp"
#include "platform/random.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessora::platform;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessora-platform-" + std::to_string(::getpid()));
    // A run that died with the same process id may have left files here, and the tests count on an
    // empty folder: mkfifo, for one, fails when the name exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the next call looks at it.
  void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  // A missing file reads as "", so comparing with expected text also catches a file that is gone.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path dir_;
};

TEST_F(TempDir, AnonymousTempFileLeavesNoName) {
  const char* before = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned; afterwards `before` is only
  // compared with null.
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto file = File::create_anonymous_temp();
  // Restored ahead of the assertions: a failed ASSERT leaves the test at once and TMPDIR would
  // keep naming a deleted folder.
  before ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_TRUE(file) << file.error().message();
  // Checked while the file is still open, so a name removed only on close would fail here.
  EXPECT_TRUE(fs::is_empty(dir_));
  const std::string text = "ISO-10303-21;\n";
  ASSERT_TRUE(file->write_all(std::as_bytes(std::span(text))));
  // Writing left the position at byte 14, the end; without the rewind the read would return 0
  // bytes.
  ASSERT_TRUE(file->rewind());
  std::string back(64, '\0');
  auto n = file->read(std::as_writable_bytes(std::span(back)));
  ASSERT_TRUE(n);
  EXPECT_EQ(back.substr(0, *n), text);

  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  auto missing = File::create_anonymous_temp();
  before ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_FALSE(missing);
}

TEST_F(TempDir, RenameNoReplaceRefusesAnExistingTarget) {
  write(dir_ / "a", "new");
  write(dir_ / "b", "old");
  auto refused = rename_no_replace(dir_ / "a", dir_ / "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "File exists (os error 17)");
  // A refusal must leave both sides as they were, the source included.
  EXPECT_EQ(read(dir_ / "b"), "old");
  EXPECT_EQ(read(dir_ / "a"), "new");

  ASSERT_TRUE(rename_no_replace(dir_ / "a", dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(read(dir_ / "c"), "new");
}

TEST_F(TempDir, CreateNewIsExclusiveAndWritesDurably) {
  auto f = File::create_new(dir_ / "x");
  ASSERT_TRUE(f);
  const std::string text = "hello";
  ASSERT_TRUE(f->write_all(std::as_bytes(std::span(text))));
  ASSERT_TRUE(f->sync());
  ASSERT_TRUE(sync_folder(dir_));
  // Tried while the first file holds 5 bytes; the size checked below shows that the refused call
  // did not truncate it.
  EXPECT_FALSE(File::create_new(dir_ / "x"));
  auto st = f->stat();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 5u);
}

TEST_F(TempDir, PositionalReadsAndFolders) {
  write(dir_ / "r", "0123456789");
  auto f = File::open_read(dir_ / "r");
  ASSERT_TRUE(f);
  std::byte buf[4];
  auto n = f->read_at(6, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(static_cast<char>(buf[0]), '6');
  // Offset 10 is exactly the end of the ten bytes: a success with 0 bytes, not an error.
  auto tail = f->read_at(10, buf);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, 0u);
  EXPECT_FALSE(File::open_read(dir_ / "missing"));
}

// A FIFO would block the open until a writer comes, a device would stream without end.
TEST_F(TempDir, OnlyRegularFilesOpenForReading) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.step").c_str(), 0600), 0);
  // A writer that keeps the FIFO open, so that a regression fails here instead of hanging.
  const int keeper = ::open((dir_ / "fifo.step").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  // A link to a device, so the check has to look at what the name leads to, not at the link.
  fs::create_symlink("/dev/zero", dir_ / "zero.step");
  fs::create_directory(dir_ / "folder.step");
  for (const char* name : {"fifo.step", "zero.step", "folder.step"}) {
    auto refused = File::open_read(dir_ / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "일반 파일이 아닙니다: " + (dir_ / name).string());
  }
  ::close(keeper);

  write(dir_ / "plain.step", "ISO-10303-21;");
  auto plain = File::open_read(dir_ / "plain.step");
  ASSERT_TRUE(plain);
  std::byte buf[4];
  EXPECT_EQ(plain->read(buf).value(), 4u);
  EXPECT_EQ(::fcntl(plain->fd(), F_GETFL) & O_NONBLOCK, 0) << "reads must block as usual";
  // The stream variant accepts the same device that open_read refused above.
  auto device = File::open_read_stream("/dev/zero");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->read(buf).value(), 4u);
}

TEST(Random, BytesDiffer) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 16; ++i) {
    auto v = random_u64();
    ASSERT_TRUE(v);
    seen.insert(*v);
  }
  // The set drops duplicates, so 16 entries mean 16 different values; a constant source would
  // leave 1.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
