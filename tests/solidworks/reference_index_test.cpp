// Finding an assembly's referenced files by name in its folder tree.
#include "solidworks/reference_index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;

// Tests the index that finds a file on disk for the path an assembly stored, although the file may
// have moved, changed case or become a numbered copy. The key and path helpers are tested alone,
// without a folder. The other tests lay out small files with touch, index them with build and then
// query find. The files have to be in place before build, so a test that changes its folder builds
// again.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("tessora-refindex-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since stray files would
    // change the candidates.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner rights come back first, or remove_all could not enter the folder after a test that
    // stopped early. Most tests have no "locked" folder, and the error code keeps that from
    // throwing.
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_);
  }
  fs::path touch(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
    return root_ / relative;
  }
  ReferenceIndex build() {
    auto index = ReferenceIndex::build(root_);
    EXPECT_TRUE(index) << (index ? "" : index.error().message());
    return std::move(*index);
  }
  fs::path root_;
};

TEST(ReferenceKeys, LowerCaseCopySuffixesAndStoredPaths) {
  EXPECT_EQ(reference_key("Bracket.SLDPRT"), "bracket.sldprt");
  EXPECT_EQ(reference_key("ÄRMEL Ω.SldPrt"), "ärmel ω.sldprt");
  EXPECT_EQ(reference_key("İ.sldprt"), "i\xCC\x87.sldprt");  // the full mapping: I with a dot above
  // Only a last underscore followed by nothing but digits, right before the extension, is a copy
  // suffix: "a_b_12.sldprt" loses "_12" and keeps "_b". A key without an extension has no copy
  // form, while an empty stem is accepted.
  const std::pair<const char*, std::optional<std::string>> copies[] = {
      {"part_3.sldprt", "part.sldprt"}, {"a_b_12.sldprt", "a_b.sldprt"}, {"_7.sldasm", ".sldasm"},
      {"part_.sldprt", std::nullopt},   {"part_1a.sldprt", std::nullopt}, {"part.sldprt", std::nullopt},
      {"part_3", std::nullopt},
  };
  for (const auto& [key, copy] : copies) EXPECT_EQ(copy_key(key), copy) << key;

  // Both slashes separate, and the root is a "/" entry of its own after the drive or share. Empty
  // pieces and "." drop out, ".." stays. After a trailing separator the last folder counts as the
  // file name, so "C:\Work\" gives "Work".
  const std::pair<const char*, StoredPath> paths[] = {
      {"C:\\Work\\Pump\\cover.sldprt", {{"C:", "/", "Work", "Pump"}, "cover.sldprt"}},
      {"\\\\server\\share\\Pump\\cover.sldprt", {{"\\\\server\\share", "/", "Pump"}, "cover.sldprt"}},
      {"C:/Work/./Pump//cover.sldprt", {{"C:", "/", "Work", "Pump"}, "cover.sldprt"}},
      {"cover.sldprt", {{}, "cover.sldprt"}},
      {"..\\cover.sldprt", {{".."}, "cover.sldprt"}},
      {"C:\\Work\\", {{"C:", "/"}, "Work"}},
      {"C:\\", {{"C:", "/"}, ""}},
      {"", {{}, ""}},
  };
  for (const auto& [text, expected] : paths) {
    const StoredPath split = split_stored_path(text);
    EXPECT_EQ(split.folder, expected.folder) << text;
    EXPECT_EQ(split.file_name, expected.file_name) << text;
  }
}

TEST_F(Folder, FindsByNameInAnyCaseAndThroughCopies) {
  const auto bracket = touch("sub/deeper/BRACKET.SLDPRT");
  const auto cover2 = touch("cover_2.sldprt");
  touch("x.sldprt.bak");
  fs::create_directories(root_ / "folder.sldprt");
  const auto index = build();
  // The result is the path as spelled on disk, not as the assembly stored it.
  EXPECT_EQ(index.find(root_, "C:\\Old\\bracket.sldprt").value(), bracket);
  EXPECT_EQ(index.find(root_, "C:\\Old\\cover.SLDPRT").value(), cover2);  // the numbered copy

  const auto missing = index.find(root_, "C:\\Old\\Nut_M5.SLDPRT");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "참조 파일이 필요합니다. Nut_M5.SLDPRT");
  EXPECT_FALSE(index.find(root_, "C:\\Old\\x.sldprt"));       // x.sldprt.bak is not indexed
  EXPECT_FALSE(index.find(root_, "C:\\Old\\folder.sldprt"));  // nor is a folder

  // Once the exact name exists, copies are no longer considered.
  const auto cover = touch("cover.sldprt");
  EXPECT_EQ(build().find(root_, "cover.sldprt").value(), cover);
}

TEST_F(Folder, SeveralCandidatesAreScoredByTheirFolders) {
  // The assembly referenced C:\Work\Pump\Housing\cover.sldprt.
  const auto housing = touch("Pump/Housing/cover.sldprt");
  // This one shares only Pump with the stored path, while the other shares Pump and Housing.
  touch("Pump/Old/cover.sldprt");
  EXPECT_EQ(build().find(root_, "C:\\Work\\Pump\\Housing\\cover.sldprt").value(), housing);
  // Folders compare without regard to ASCII case.
  EXPECT_EQ(build().find(root_, "C:/work/PUMP/housing/COVER.sldprt").value(), housing);

  // Equal shares: one in the base folder wins ...
  const auto local = touch("cover.sldprt");
  // No candidate has a folder named Elsewhere, so the tie falls to the file directly in root_, the
  // base folder passed to find.
  EXPECT_EQ(build().find(root_, "C:\\Elsewhere\\cover.sldprt").value(), local);
  // ... and two outside it are ambiguous, as are copies that score alike.
  fs::remove(local);
  const auto ambiguous = build().find(root_, "C:\\Elsewhere\\cover.sldprt");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(ambiguous.error().message(), "같은 이름의 참조 파일이 여러 개입니다. cover.sldprt");
  touch("a/Part_1.SLDPRT");
  touch("b/part_2.sldprt");
  // Both files reduce to the key part.sldprt, and the folder x matches neither a nor b. With b in
  // the stored path, the next lookup has a winner.
  EXPECT_FALSE(build().find(root_, "C:\\x\\PART.sldprt"));
  EXPECT_EQ(build().find(root_, "C:\\x\\b\\PART.sldprt").value(), root_ / "b/part_2.sldprt");
}

TEST_F(Folder, LinksAreSkippedAndLoopsEndTheWalk) {
  // A sibling of root_, not a child, so that only the links lead to it. TearDown does not reach
  // it, hence the removal at the end of the test.
  const auto outside = fs::path(root_.string() + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "linked.sldprt") << "x";
  fs::create_directory_symlink(outside, root_ / "to-outside");
  fs::create_symlink(outside / "linked.sldprt", root_ / "file-link.sldprt");
  fs::create_directories(root_ / "a/b");
  // Following this link would reach real.sldprt again under ever longer paths.
  fs::create_directory_symlink(root_, root_ / "a/b/loop");
  touch("a/b/real.sldprt");
  const auto index = build();
  EXPECT_TRUE(index.find(root_, "real.sldprt"));
  EXPECT_FALSE(index.find(root_, "linked.sldprt"));
  EXPECT_FALSE(index.find(root_, "file-link.sldprt"));
  fs::remove_all(outside);
}

TEST_F(Folder, ListingFailures) {
  touch("locked/inner.sldprt");
  touch("open.sldprt");
  fs::permissions(root_ / "locked", fs::perms::none);
  // Permission bits do not stop the superuser, so these checks would fail when run as root.
  if (::geteuid() != 0) {
    const auto index = build();  // an unreadable folder below is passed over
    EXPECT_FALSE(index.find(root_, "inner.sldprt"));
    EXPECT_TRUE(index.find(root_, "open.sldprt"));
    // The starting folder itself has to be readable; only folders below it may be passed over.
    EXPECT_FALSE(ReferenceIndex::build(root_ / "locked"));
  }
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  const auto missing = ReferenceIndex::build(root_ / "no-such-folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Os);

  for (int i = 0; i < 5; ++i) touch("many/" + std::to_string(i) + ".sldprt");
  // The limit is inclusive: five files pass with 5 and fail with 4.
  EXPECT_TRUE(ReferenceIndex::build(root_ / "many", 5));
  const auto too_many = ReferenceIndex::build(root_ / "many", 4);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "폴더 안의 파일과 폴더가 너무 많습니다: " + (root_ / "many").string());
}

}  // namespace
}  // namespace tessora::solidworks
