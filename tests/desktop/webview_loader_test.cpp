// The layer library's loader on synthetic program files: the library appended in a ZIP
// archive, lying beside the program, or missing, and archives that are unusual or damaged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/webview_loader.hpp"
#include "desktop/window_host.hpp"
#include "loader/zip_fixture.hpp"

namespace tessora::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

// Each fixture test builds a small world under root_: write_file makes the program, put_beside may
// lay a stub library next to it, and load() runs the loader on the two with root_/tmp as the
// folder for extraction. The outcome is read either through stub_version, which calls into the
// loaded library, or from the kind and text of the error. An empty tmp folder afterwards shows
// that no extracted copy was left. The last two tests work without the fixture, one on this test
// program itself and one on the built program.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// entry() yields the library's exported function, and calling it yields the table. Only the
// version is read, because the stub's table has no open function.
unsigned stub_version(const WebViewLoader& loader) {
  // The stub's table starts with its version, as the real one does.
  return loader.entry()()->version;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own per test: a library stays loaded under its path name for the rest of
    // the process (never unmapped), and loading that name again would find it.
    static int serial = 0;
    // The process id keeps test programs that run at the same time apart, and the serial keeps the
    // tests of one process apart.
    root_ = fs::temp_directory_path() /
            ("tessora-loader-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    // A folder left by an earlier process with the same id would otherwise leak files into this
    // test.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that passed.
    fs::remove_all(root_, ignored);
  }
  fs::path program() const { return root_ / "bin" / "tessora"; }
  // copy_file throws when the target exists, so a test that calls this twice must remove the first
  // copy in between.
  void put_beside(const char* library) { fs::copy_file(library, root_ / "bin" / kLayerFileName); }
  Result<WebViewLoader> load() { return WebViewLoader::load_from(program(), root_ / "tmp"); }
  bool temp_is_empty() const { return fs::is_empty(root_ / "tmp"); }

  // The literal is split after \x7f because the E of ELF is a hex digit and would be read as part
  // of the escape. The length counts 1 + 25 = 26 bytes.
  const std::string prefix_ = std::string("\x7f" "ELF not really a program\n", 26);
  const std::string layer_ = read_file(TESSORA_STUB_LAYER);
  const std::string other_ = read_file(TESSORA_STUB_OTHER);
  fs::path root_;
};

TEST_F(LoaderTest, AnAppendedLibraryIsLoadedAndItsFolderIsGoneAtOnce) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    write_file(program(), testing::program_with_archive(
                              prefix_, {{"LICENSE.txt", "licence text"}, {kLayerFileName, layer_, deflate}}));
    put_beside(TESSORA_STUB_OTHER);  // never tried while the archive holds the library
    auto loader = load();
    ASSERT_TRUE(loader) << loader.error().message();
    // The library beside the program lacks the entry point, so this version can only have come
    // from the archive.
    EXPECT_EQ(stub_version(*loader), 0x7E57u);
    EXPECT_TRUE(temp_is_empty()) << "the extracted copy is removed once it is mapped";
    // Makes room for the copy of the second pass.
    fs::remove(root_ / "bin" / kLayerFileName);
  }
}

TEST_F(LoaderTest, WithoutAnArchiveTheLibraryBesideTheProgramIsLoaded) {
  write_file(program(), prefix_ + std::string(4096, 'x'));
  put_beside(TESSORA_STUB_LAYER);
  auto loader = load();
  ASSERT_TRUE(loader) << loader.error().message();
  EXPECT_EQ(stub_version(*loader), 0x7E57u);
  EXPECT_TRUE(temp_is_empty()) << "nothing is extracted";
}

// Only the first case has no archive, and only there does the loader turn to the library beside
// the program. An archive that is found but cannot serve ends the load with its own error. Damage
// to a stored entry shows in the checksum, as there is no compressed stream to break.
TEST_F(LoaderTest, ArchivesThatCannotServeEndTheLoadWithTheirKind) {
  struct Case {
    const char* name;
    std::string file;
    ErrorKind kind;
    std::string text;  // a part of the message
  } cases[] = {
      {"no archive, nothing beside", prefix_, ErrorKind::Other, "cannot open shared object file"},
      {"no such entry", testing::program_with_archive(prefix_, {{"LICENSE.txt", "licence text"}}),
       ErrorKind::NotFound, "The program's archive has no entry libtessora-webview.so"},
      {"entry without the entry point", testing::program_with_archive(prefix_, {{kLayerFileName, other_}}),
       ErrorKind::Other, "tessora_webview_layer"},
      {"damaged deflated data",
       testing::program_with_archive(prefix_, {{kLayerFileName, layer_, true, false, /*corrupt*/ true}}),
       ErrorKind::InvalidData, "The program's archive is damaged"},
      {"damaged stored data",
       testing::program_with_archive(prefix_, {{kLayerFileName, layer_, false, false, /*corrupt*/ true}}),
       ErrorKind::InvalidData, "checksum"},
      {"encrypted", testing::program_with_archive(prefix_, {{kLayerFileName, layer_, true, /*encrypted*/ true}}),
       ErrorKind::InvalidInput, "is encrypted"},
      {"several disks", testing::program_with_archive(prefix_, {{kLayerFileName, layer_}}, {/*disk*/ 1}),
       ErrorKind::Unsupported, "spans several disks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(program(), c.file);
    // This library would load, so a fallback to it would turn the expected failure into a success.
    if (std::string(c.name) == "no such entry") put_beside(TESSORA_STUB_LAYER);  // must not be tried
    auto loader = load();
    ASSERT_FALSE(loader);
    EXPECT_EQ(loader.error().kind(), c.kind);
    // Only a part is compared, since messages of the dynamic loader also carry paths that differ
    // from run to run.
    EXPECT_NE(loader.error().message().find(c.text), std::string::npos) << loader.error().message();
    EXPECT_TRUE(temp_is_empty()) << "no folder is left behind";
    std::error_code ignored;
    fs::remove(root_ / "bin" / kLayerFileName, ignored);
  }
}

TEST_F(LoaderTest, AnEndRecordOverAnUnreadableArchiveCountsAsNoArchive) {
  std::string file = testing::program_with_archive(prefix_, {{kLayerFileName, layer_}});
  // A ZIP end record without a comment closes with the directory's four-byte offset and a two-byte
  // comment length, so the offset starts 6 bytes before the end. Little-endian, the new bytes read
  // 0x7FFFFFFF, far beyond the file.
  file.replace(file.size() - 6, 4, "\xff\xff\xff\x7f", 4);  // the directory's offset points nowhere
  write_file(program(), file);
  put_beside(TESSORA_STUB_LAYER);
  auto loader = load();
  ASSERT_TRUE(loader) << loader.error().message();
  EXPECT_EQ(stub_version(*loader), 0x7E57u);
}

// The version has to be compared before the open function is used, since the stub has none to
// call. 0x7E57 is the 32343 in the expected message.
TEST_F(LoaderTest, ALayerOfAnotherBuildIsRefusedBeforeItIsCalled) {
  write_file(program(), prefix_);
  put_beside(TESSORA_STUB_LAYER);  // its table says version 0x7E57 and has no open function
  auto layer = load_webkit_layer([&] { return load(); });
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(layer.error().message(), "libtessora-webview.so belongs to another build of the program (interface 32343, "
                                     "this program needs " + std::to_string(kLayerVersion) + ")");
}

TEST(LayerLoad, WithoutTheLayerTheMessageSaysWebKitGtkIsMissing) {
  // This test program carries no archive and has no layer beside it.
  auto layer = load_webkit_layer();
  ASSERT_FALSE(layer);
  const std::string message = layer.error().message();
  // rfind with position 0 matches only at the start, so the general sentence must be the first
  // line and the cause must follow it.
  EXPECT_EQ(message.rfind(std::string(kWebKitUnavailable) + "\n", 0), 0u) << message;
  EXPECT_NE(message.find(kLayerFileName), std::string::npos) << message;
}

#ifdef TESSORA_PROGRAM
TEST(ProgramFile, CarriesALayerOfItsOwnVersion) {
  const fs::path temp = fs::temp_directory_path() / ("tessora-program-layer-" + std::to_string(::getpid()));
  fs::create_directories(temp);
  auto loader = WebViewLoader::load_from(TESSORA_PROGRAM, temp);
  ASSERT_TRUE(loader) << loader.error().message();
  // Compared with the constant this test was compiled with, so a program packed with a library of
  // another version fails here.
  EXPECT_EQ(loader->entry()()->version, kLayerVersion);
  EXPECT_TRUE(fs::is_empty(temp));
  fs::remove_all(temp);
}
#endif

}  // namespace
}  // namespace tessora::desktop
