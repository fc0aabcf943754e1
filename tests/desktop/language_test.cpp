// The language store: parsing, the folder it lives in, reading and writing.
#include "desktop/language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace tessora::desktop {
namespace {

namespace fs = std::filesystem;

// Only the part before '-' or '_' counts, in either case and with surrounding white space removed,
// including the ideographic and no-break spaces. That part has to match a code exactly, so
// "english", "e n" and "-en", whose first part is empty, all give Korean.
TEST(ParseLanguage, KeepsKnownCodesAndFallsBackToKorean) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"en", "en"},         {"EN", "en"},     {"zh-Hant", "zh"}, {"zh_CN", "zh"},      {"vi-VN", "vi"},
      {"en-US", "en"},      {"  vi\n", "vi"}, {"\t\r\nen ", "en"}, {"\u3000en\u00a0", "en"},
      {"fr", "ko"},         {"", "ko"},       {"ko", "ko"},      {"e n", "ko"},        {"-en", "ko"},
      {"english", "ko"},    {"\u00e9n", "ko"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_language(c.text), c.code) << "'" << c.text << "'";
  }
}

// Runs a test with the three variables of the folder choice set as given.
class LanguageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. The "local" folder below it is deliberately not
    // created, so tests can start without one or put a file in its place.
    root_ = fs::temp_directory_path() / ("tessora-language-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // The old values are saved before the first change. An unset variable is stored as nullopt,
      // which differs from one set to an empty string.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    set("LOCALAPPDATA", (root_ / "local").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set(name, value);
    // Owner rights are added back first, since a folder without them could not be emptied.
    fs::permissions(root_ / "local", fs::perms::owner_all, fs::perm_options::add, ec_);
    fs::remove_all(root_, ec_);
  }
  // nullopt removes the variable, which lets TearDown restore variables that were unset at the
  // start.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  fs::path file() const { return root_ / "local" / "Qenvari" / "App" / "language.txt"; }
  void store(const std::string& bytes) {
    fs::create_directories(file().parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the test reads them.
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string stored() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  std::error_code ec_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LanguageStore, FolderComesFromLocalAppDataThenXdgThenHome) {
  EXPECT_EQ(language_dir("App"), root_ / "local" / "Qenvari" / "App");
  set("LOCALAPPDATA", std::nullopt);
  set("XDG_DATA_HOME", (root_ / "xdg").string());
  EXPECT_EQ(language_dir("App"), root_ / "xdg" / "Qenvari" / "App");
  set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  set("HOME", (root_ / "home").string());
  EXPECT_EQ(language_dir("App"), root_ / "home" / ".local" / "share" / "Qenvari" / "App");
  set("XDG_DATA_HOME", std::nullopt);
  // XDG_DATA_HOME is now unset and not merely unusable, and HOME still supplies an absolute
  // folder.
  EXPECT_TRUE(language_dir("App")->is_absolute());
}

// The input is normalised before it is stored, and the comparison covers the whole file, so a
// trailing newline would fail it.
TEST_F(LanguageStore, WritesTheParsedCodeAlone) {
  struct Case {
    const char* code;
    const char* stored;
  } cases[] = {{"EN", "en"}, {"zh-Hant", "zh"}, {"fr", "ko"}, {"", "ko"}, {"vi", "vi"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_language("App", c.code));
    EXPECT_EQ(stored(), c.stored) << c.code;
  }
}

TEST_F(LanguageStore, ReadsStoredCodeOrTheDefault) {
  // This has to come before the first store call, while the file does not exist yet.
  EXPECT_EQ(read_language("App", "en"), "en") << "no file: the default";
  struct Case {
    std::string bytes;
    const char* fallback;
    const char* read;
  } cases[] = {
      {"vi\n", "ko", "vi"},
      {"de", "en", "ko"},  // unknown content is Korean, not the default
      {"", "en", "ko"},
      {"zh\xff", "en", "en"},  // not UTF-8: the default
  };
  for (const auto& c : cases) {
    // Each case replaces the whole file. The default differs from Korean in the "de" and empty
    // cases, so the result shows which of the two fallbacks was used.
    store(c.bytes);
    EXPECT_EQ(read_language("App", c.fallback), c.read) << c.bytes;
  }
}

TEST_F(LanguageStore, WriteFailureIsReturnedAndReadingFallsBack) {
  // A regular file at this path makes it impossible to create folders below it. Unlike removed
  // permissions, this also stops a test run as root.
  std::ofstream(root_ / "local") << "a file where the folder should be";
  auto written = write_language("App", "en");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("(os error "), std::string::npos) << written.error().message();
  EXPECT_EQ(read_language("App", "vi"), "vi");
}

}  // namespace
}  // namespace tessora::desktop
