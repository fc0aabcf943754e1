// The document and geometry routes over loopback, with fake SolidWorks services.
#include "host/document_routes.hpp"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include "host/routes.hpp"
#include "host/file_stream.hpp"
#include "host_test_support.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace tessora;
using namespace tessora::test;
using namespace std::chrono_literals;
using host::Json;
using tessora::testing::Client;
using tessora::testing::TestServer;
using tessora::testing::WireResponse;

namespace {

// Sends real HTTP requests to the document, source, preview and shapes routes and checks status,
// headers and body, while scripted fakes stand in for the SolidWorks work. A test sets the fake's
// callbacks, writes files into its folder and adds them straight to the store, which the server
// shares, so the returned ids work in request paths. Counters in the fake then show which work ran
// and how often. Several tests change a file after it was opened, because the routes must notice
// that before they answer.
const std::string kChanged = "열어 둔 SolidWorks 파일이 변경되었습니다. 파일을 다시 열어 주세요.";

class DocumentRoutes : public ::testing::Test {
 protected:
  DocumentRoutes() {
    // The state gets the fixture's own store before the router is built from it, so the routes
    // find the documents that tests add through store_.
    state_.documents = store_;
    server_ = std::make_unique<TestServer>(host::build_router(kToken, state_));
  }

  // Opens a file written into the test folder and adds it; returns its id.
  std::uint64_t add(const std::string& name, const std::string& content = "x") {
    // Writing an existing name again would replace that file, and documents opened from it earlier
    // would then count as changed; tests therefore use a new name for each document.
    auto doc = store_->open(dir_.write(name, content));
    EXPECT_TRUE(doc) << doc.error().message();
    auto record = run_task(server_->runtime(), store_->add(std::move(*doc)));
    return record["documentId"].get<std::uint64_t>();
  }
  std::shared_ptr<host::Document> document(std::uint64_t id) {
    return std::move(run_task(server_->runtime(), store_->get(id))).value();
  }

  WireResponse call(const std::string& method, const std::string& path,
                    std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = {}) {
    // A new client for each call, so no connection state passes from one request to the next.
    Client client(server_->port());
    auto response = client.request(method, kToken + path, std::move(headers), body);
    EXPECT_TRUE(response) << method << " " << path;
    // A failed request has been reported above; the default response lets the test go on to its
    // own comparisons without reading an empty result.
    return response ? *response : WireResponse{};
  }
  // The body is a JSON list of pairs, a string followed by a string or null, such as [["", "Body
  // 1"], ["x@p", null]].
  WireResponse post_keys(std::uint64_t id, const std::string& json) {
    return call("POST", "/api/documents/" + std::to_string(id) + "/shapes", {{"content-type", "application/json"}},
                json);
  }
  // Compares the text in full, as these messages are what the user gets to read.
  static void expect_text(const WireResponse& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.body, text);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }

  // Members are destroyed in reverse order: the server goes first, while the state, store and
  // fakes it works with still exist, and the folder with the opened files goes last.
  TempDir dir_;
  std::shared_ptr<FakeServices> fake_ = std::make_shared<FakeServices>();
  std::shared_ptr<host::DocumentStore> store_ = std::make_shared<host::DocumentStore>(fake_);
  host::ServerState state_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(DocumentRoutes, InitialListsWhatIsOpen) {
  EXPECT_EQ(call("GET", "/api/initial").body, "[]");
  const auto a = add("a.step"), b = add("b.stp");
  EXPECT_EQ(call("DELETE", "/api/documents/" + std::to_string(a)).status, 200);
  auto listed = call("GET", "/api/initial");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.header("content-type"), "application/json");
  auto records = Json::parse(listed.body);
  ASSERT_EQ(records.size(), 1u);
  // The remaining document keeps its id although it has moved to the first place in the list.
  EXPECT_EQ(records[0]["documentId"], b);
}

TEST_F(DocumentRoutes, DeleteAnswersTheSameForUnknownIds) {
  const auto id = add("a.step");
  // The first round closes the document and the second meets an id that is no longer known; both
  // must look alike to the client.
  for (int i = 0; i < 2; ++i) {
    auto r = call("DELETE", "/api/documents/" + std::to_string(id));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("content-type"));
  }
  expect_text(call("POST", "/api/documents/" + std::to_string(id) + "/companion/step"), 400, "이미 닫힌 모델입니다.");
  EXPECT_EQ(call("DELETE", "/api/documents/abc").status, 400);
}

TEST_F(DocumentRoutes, CompanionOpensTheStepFileBeside) {
  const auto part = add("part.sldprt");
  dir_.write("part.step", "ISO-10303-21;");
  auto opened = call("POST", "/api/documents/" + std::to_string(part) + "/companion/step");
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto record = Json::parse(opened.body);
  // Ids are given out in sequence, so the companion, opened right after the part, gets the next
  // one.
  EXPECT_EQ(record["documentId"], part + 1);
  EXPECT_EQ(record["solidWorks"], false);
  EXPECT_EQ(record["fileName"], "part.step");

  const std::string none = "같은 이름의 STEP 파일을 찾을 수 없습니다.";
  // Just part.step lies beside the part, so neither of these extensions finds a file.
  expect_text(call("POST", "/api/documents/" + std::to_string(part) + "/companion/STEP"), 400, none);
  expect_text(call("POST", "/api/documents/" + std::to_string(part) + "/companion/stp"), 400, none);
  // A STEP document has no companion, not even when a file with the requested extension exists,
  // which here is the document itself.
  const auto step = add("other.step");
  expect_text(call("POST", "/api/documents/" + std::to_string(step) + "/companion/step"), 400, none);
}

// Special files named like documents: a FIFO would block an event loop's thread for ever and
// a device would stream without end.
TEST_F(DocumentRoutes, SpecialFilesAreNeitherCompanionsNorDocuments) {
  const auto part = add("part.sldprt");
  fs::create_symlink("/dev/zero", dir_.path() / "part.step");
  ASSERT_EQ(::mkfifo((dir_.path() / "part.stp").c_str(), 0600), 0);
  const std::string none = "같은 이름의 STEP 파일을 찾을 수 없습니다.";
  for (const char* extension : {"step", "stp"}) {
    expect_text(call("POST", "/api/documents/" + std::to_string(part) + "/companion/" + extension), 400, none);
  }
  // The record of the open part must not offer the two special files either.
  EXPECT_EQ(Json::parse(call("GET", "/api/initial").body)[0]["companions"], Json::array());

  // The part itself replaced by a FIFO after it was opened (a writer keeps a regression from
  // hanging the test).
  const fs::path path = dir_.path() / "part.sldprt";
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for reading and writing does not wait for a peer on Linux, so this line itself
  // cannot block.
  const int keeper = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  // The path now also differs from what was opened, but the answer must name the file type and not
  // the change.
  expect_text(call("GET", "/api/documents/" + std::to_string(part) + "/preview"), 400,
              "일반 파일이 아닙니다: " + path.string());
  ::close(keeper);
}

TEST_F(DocumentRoutes, SourceStreamsAStepFileUnchanged) {
  // An empty file, one that fills a chunk exactly, and one whose last byte needs a second chunk.
  for (std::size_t size : {std::size_t{0}, host::kChunkBytes, host::kChunkBytes + 1}) {
    std::string content(size, 'a');
    // A line feed at every seventh byte makes a shift by a single byte visible in the comparison.
    for (std::size_t i = 0; i < size; i += 7) content[i] = '\n';
    const auto id = add("m" + std::to_string(size) + ".step", content);
    auto r = call("GET", "/api/documents/" + std::to_string(id) + "/source");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, content) << size;
    EXPECT_FALSE(r.header("content-type"));
    // No length is announced for the stream, so the completeness of the answer is checked
    // separately above.
    EXPECT_FALSE(r.header("content-length"));
    EXPECT_FALSE(r.header("x-cad-geometry-warning"));
    EXPECT_FALSE(r.header("x-cad-companion"));
  }
  expect_text(call("GET", "/api/documents/99/source"), 400, "이미 닫힌 모델입니다.");
}

TEST_F(DocumentRoutes, SourceOfARealStepFile) {
  const fs::path sample = fs::path(TESSORA_TESTDATA) / "step/nist";
  if (!fs::exists(sample)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  fs::path file;
  for (const auto& e : fs::directory_iterator(sample)) {
    // Directory order is not specified and the last match wins; any of the samples will do.
    if (e.path().extension() == ".stp" || e.path().extension() == ".step") file = e.path();
  }
  ASSERT_FALSE(file.empty());
  // Opened where it lies, since add() would write a new file into the test folder.
  auto doc = store_->open(file);
  ASSERT_TRUE(doc);
  auto record = run_task(server_->runtime(), store_->add(std::move(*doc)));
  auto r = call("GET", "/api/documents/" + std::to_string(record["documentId"].get<std::uint64_t>()) + "/source");
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.body, slurp(file));
}

TEST_F(DocumentRoutes, SourceOfSolidWorksDocuments) {
  // The final true comes back as the x-cad-geometry-warning header; the linked source below is
  // made without it and must not carry that header.
  auto converted = step_source_with(dir_, "converted.step", "ISO-10303-21;converted", true);
  fake_->export_step = [&] { return Result<StepSource>(converted); };
  auto part = call("GET", "/api/documents/" + std::to_string(add("p.sldprt")) + "/source");
  EXPECT_EQ(part.status, 200);
  EXPECT_EQ(part.body, "ISO-10303-21;converted");
  EXPECT_EQ(part.header("x-cad-geometry-warning"), "1");
  EXPECT_FALSE(part.header("x-cad-companion"));

  auto linked = step_source_with(dir_, "a.step", "ISO-10303-21;linked");
  // A linked STEP file is sent as it is, marked by x-cad-companion so that the client can tell it
  // from a conversion.
  fake_->assembly = [&] { return AssemblySource(LinkedStep{"a.step", linked}); };
  auto assembly = call("GET", "/api/documents/" + std::to_string(add("a.sldasm")) + "/source");
  EXPECT_EQ(assembly.body, "ISO-10303-21;linked");
  EXPECT_EQ(assembly.header("x-cad-companion"), "1");
  EXPECT_FALSE(assembly.header("x-cad-geometry-warning"));

  fake_->export_step = [] { return Result<StepSource>(Error(ErrorKind::Unsupported, "not built")); };
  fake_->assembly = [] { return AssemblySource(Components{}); };
  expect_text(call("GET", "/api/documents/" + std::to_string(add("q.sldprt")) + "/source"), 400, "not built");
  // The contents differ in length, two bytes against three, so the change shows even if both
  // writes get the same time stamp.
  const auto changed = add("r.sldprt", "v1");
  dir_.write("r.sldprt", "v2!");
  expect_text(call("GET", "/api/documents/" + std::to_string(changed) + "/source"), 400, kChanged);
}

// A STEP file changed after it was opened is refused before the answer starts, on every
// request, instead of an empty 200.
TEST_F(DocumentRoutes, ChangedStepFilesAreRefusedBeforeTheAnswer) {
  const std::string text = "ISO-10303-21;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n";
  auto touch = [](const fs::path& path) {
    // Leaves the access time alone and moves the modification time to 2000000000 seconds after the
    // epoch; size and contents stay the same, so the time alone must give the change away.
    struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
  };
  const auto touched = add("touched.step", text);
  touch(dir_.path() / "touched.step");
  const auto grown = add("grown.step", text);
  // Here the size changes too, by the eight appended bytes.
  std::ofstream(dir_.path() / "grown.step", std::ios::app) << "#1=A();\n";
  auto linked = step_source_with(dir_, "asm.step", text);
  fake_->assembly = [&] { return AssemblySource(LinkedStep{"asm.step", linked}); };
  const auto assembly = add("asm.sldasm");
  // The assembly itself is untouched; the STEP file it is linked to has changed, and that must be
  // refused as well.
  touch(dir_.path() / "asm.step");
  for (auto id : {touched, grown, assembly}) {
    // The second request shows that the first refusal did not make the document pass as unchanged.
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE(std::to_string(id) + (again ? " again" : ""));
      expect_text(call("GET", "/api/documents/" + std::to_string(id) + "/source"), 400,
                  std::string(host::kChangedStepText));
    }
  }
}

TEST_F(DocumentRoutes, PreviewRefusals) {
  const auto step = add("m.step");
  // A STEP document has no stored display to show, so the route asks for a SolidWorks original.
  expect_text(call("GET", "/api/documents/" + std::to_string(step) + "/preview"), 400, "SolidWorks 원본을 선택하세요.");
  expect_text(call("GET", "/api/documents/99/preview"), 400, "이미 닫힌 모델입니다.");

  const auto changed = add("c.sldprt", "v1");
  dir_.write("c.sldprt", "v22");
  expect_text(call("GET", "/api/documents/" + std::to_string(changed) + "/preview"), 400, kChanged);

  const auto part = add("p.sldprt");
  const std::string path = "/api/documents/" + std::to_string(part) + "/preview";
  expect_text(call("GET", path), 422, "저장된 표시 형상을 읽을 수 없어 정밀 형상을 복원합니다.");
  // Unsupported keeps status 422 and brings its own text, whereas the system error after it is
  // answered with 400.
  fake_->preview = [] { return Result<std::optional<PreviewBundle>>(Error(ErrorKind::Unsupported, "old format")); };
  expect_text(call("GET", path), 422, "old format");
  fake_->preview = [] { return Result<std::optional<PreviewBundle>>(Error::os(EACCES)); };
  expect_text(call("GET", path), 400, "Permission denied (os error 13)");
  // An exception in the service becomes an ordinary 400; the request after this one shows that the
  // server goes on.
  fake_->preview = []() -> Result<std::optional<PreviewBundle>> { throw std::runtime_error("bug"); };
  expect_text(call("GET", path), 400, "task panicked");

  // The file name in the message is the one given in the link, in its original case.
  fake_->assembly = [&] { return AssemblySource(LinkedStep{"Asm.STEP", step_source_with(dir_, "Asm.STEP", "x")}); };
  expect_text(call("GET", "/api/documents/" + std::to_string(add("Asm.sldasm")) + "/preview"), 422,
              "같은 폴더의 Asm.STEP에서 정밀 형상을 읽습니다.");
  EXPECT_EQ(fake_->exports, 0) << "no preview failure starts a conversion";
}

PreviewBundle bundle_of(std::string header, std::string data) {
  PreviewBundle b;
  b.bundle.header.assign(header.begin(), header.end());
  b.bundle.data.assign(data.begin(), data.end());
  // An empty but real object, so that a test can follow this very pointer through the store.
  b.colors = std::make_shared<const saved_display::DisplayColors>();
  return b;
}

TEST_F(DocumentRoutes, PreviewAnswersTheBundleAndKeepsItsColours) {
  auto preview = bundle_of("HEAD", "data-bytes");
  fake_->preview = [&] { return Result<std::optional<PreviewBundle>>(preview); };
  const auto part = add("p.sldprt");
  auto r = call("GET", "/api/documents/" + std::to_string(part) + "/preview");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "HEADdata-bytes");
  // Header and data are sent as one body: 4 bytes of "HEAD" and 10 of "data-bytes".
  EXPECT_EQ(r.header("content-length"), "14");
  EXPECT_FALSE(r.header("content-type"));

  // The colours read for the preview serve the conversion; they are not read again.
  fake_->export_step = [&] { return Result<StepSource>(step_source_with(dir_, "out.step", "S")); };
  EXPECT_EQ(call("GET", "/api/documents/" + std::to_string(part) + "/source").body, "S");
  // Compares pointers: the conversion must receive the same object that came with the preview, not
  // an equal copy.
  EXPECT_EQ(fake_->last_colours, preview.colors);
  EXPECT_EQ(fake_->colour_reads, 0);
  EXPECT_EQ(fake_->exports, 1) << "a part gets no background preparation";
}

TEST_F(DocumentRoutes, CombinedPartDisplayGoesToTheFirstPreview) {
  auto combined = std::make_shared<CombinedPart>(
      saved_display::EncodedBundle{{'C', 'O', 'M', 'B'}, {'!'}});
  fake_->assembly = [&] { return AssemblySource(Combined{combined}); };
  // The promise reports from the conversion that it has started; it can be set just once, so a
  // second start would throw.
  std::promise<void> prepared;
  auto prepared_future = prepared.get_future();
  fake_->combined_step = [&] {
    prepared.set_value();
    return Result<StepSource>(Error::msg("combined conversion failed"));
  };
  const auto id = add("a.sldasm");
  const std::string path = "/api/documents/" + std::to_string(id) + "/preview";
  auto first = call("GET", path);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "COMB!");
  // The first display came out of the combined part, so the preview service was not asked.
  EXPECT_EQ(fake_->previews, 0);
  // The preview started the background conversion of the combined part.
  EXPECT_EQ(prepared_future.wait_for(5s), std::future_status::ready);

  // The combined display has been handed out, so this request goes to the preview service, which
  // has nothing to offer here.
  expect_text(call("GET", path), 422, "저장된 표시 형상을 읽을 수 없어 정밀 형상을 복원합니다.");
  EXPECT_EQ(fake_->previews, 1);
}

// A preview starts the background conversion, and a request for the text meanwhile waits for
// that same conversion instead of starting another.
TEST_F(DocumentRoutes, PreviewPreparationAndSourceShareOneConversion) {
  // The resolved components are present, which gives the assembly a precise source and so a reason
  // to prepare its text.
  fake_->assembly = [] { return AssemblySource(Components{std::make_shared<const ResolvedComponents>()}); };
  fake_->preview = [&] { return Result<std::optional<PreviewBundle>>(bundle_of("H", "D")); };
  // Keeps the conversion busy long enough for the source request to arrive while it is still
  // running.
  fake_->export_delay = 300ms;
  auto converted = step_source_with(dir_, "converted.step", "ISO-10303-21;slow");
  fake_->export_step = [&] { return Result<StepSource>(converted); };
  const auto id = add("a.sldasm");
  EXPECT_EQ(call("GET", "/api/documents/" + std::to_string(id) + "/preview").status, 200);
  auto source = call("GET", "/api/documents/" + std::to_string(id) + "/source");
  EXPECT_EQ(source.body, "ISO-10303-21;slow");
  EXPECT_EQ(fake_->exports, 1);
  // Once the text exists, another preview starts nothing.
  EXPECT_EQ(call("GET", "/api/documents/" + std::to_string(id) + "/preview").status, 200);
  // Gives a conversion that was started by mistake the time to show up in the counter.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake_->exports, 1);
}

TEST_F(DocumentRoutes, NoPreparationWithoutAPreciseSource) {
  fake_->preview = [&] { return Result<std::optional<PreviewBundle>>(bundle_of("H", "D")); };
  const auto id = add("lonely.sldasm");  // Components without resolved files
  EXPECT_EQ(call("GET", "/api/documents/" + std::to_string(id) + "/preview").status, 200);
  // The absence of a conversion sends no signal, so the test waits a moment before it reads the
  // counter.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake_->exports, 0);
}

TEST_F(DocumentRoutes, ShapesRefusals) {
  const auto step = add("m.step");
  expect_text(post_keys(step, "[]"), 400, "SolidWorks 원본을 선택하세요.");
  const auto part = add("p.sldprt");
  // An empty list of keys selects nothing and is refused even for a valid part.
  expect_text(post_keys(part, "[]"), 400, "정밀 형상을 읽을 SolidWorks 부품을 선택하세요.");
  // Without a JSON content type the body is refused with 415, although its text is valid JSON.
  EXPECT_EQ(call("POST", "/api/documents/" + std::to_string(part) + "/shapes", {}, "[]").status, 415);
  // Text that is no JSON gives 400; the bodies below parse well but have the wrong structure and
  // give 422. They are a pair with one member, a number in the second place, a number in the
  // first, an object instead of a list, and three members.
  EXPECT_EQ(post_keys(part, "[[").status, 400);
  for (const char* wrong : {"[[\"a\"]]", "[[\"a\", 5]]", "[[1, null]]", "{}", "[[\"a\", null, null]]"}) {
    EXPECT_EQ(post_keys(part, wrong).status, 422) << wrong;
  }
  const auto changed = add("c.sldprt", "v1");
  dir_.write("c.sldprt", "v22");
  expect_text(post_keys(changed, R"([["", null]])"), 400, kChanged);

  // The geometry of a linked assembly comes from its STEP file, so the shapes route sends the
  // client there.
  fake_->assembly = [&] { return AssemblySource(LinkedStep{"l.step", step_source_with(dir_, "l.step", "x")}); };
  expect_text(post_keys(add("l.sldasm"), R"([["a@l", null]])"), 400, "연결된 STEP에서 부품을 선택하세요.");
  fake_->assembly = [] { return AssemblySource(Components{}); };
  // A conversion needs the display colours, so a failure to read them ends the request with that
  // error's own text.
  fake_->colours = [] { return Result<SharedDisplayColors>(Error::msg("colours unreadable")); };
  expect_text(post_keys(add("k.sldprt"), R"([["", null]])"), 400, "colours unreadable");
}

TEST_F(DocumentRoutes, ShapesFromComponentsOrTheCombinedPart) {
  std::vector<ShapeKey> seen;
  // Keeps the keys as the service receives them, for the comparison further down.
  fake_->select = [&](const std::vector<ShapeKey>& keys) {
    seen = keys;
    return Result<StepSource>(step_source_with(dir_, "shapes.bin", "BUNDLE", true));
  };
  const auto part = add("p.sldprt");
  auto r = post_keys(part, R"([["", "Body 1"], ["x@p", null]])");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "BUNDLE");
  EXPECT_EQ(r.header("x-cad-geometry-warning"), "1");
  EXPECT_FALSE(r.header("content-type"));
  // An empty component name stays an empty string, while null for the body becomes an absent
  // value.
  EXPECT_EQ(seen, (std::vector<ShapeKey>{{"", "Body 1"}, {"x@p", std::nullopt}}));

  // The export fails: an assembly without combined part answers its error, with one the
  // combined part's selection.
  fake_->select = [](const auto&) { return Result<StepSource>(Error::msg("선택한 구성요소를 찾을 수 없습니다.")); };
  expect_text(post_keys(add("a.sldasm"), R"([["a@x", null]])"), 400, "선택한 구성요소를 찾을 수 없습니다.");
  // No selection is scripted for this combined part yet; the different error text shows that the
  // request reached it after the export had failed.
  fake_->combined = [] { return std::make_shared<CombinedPart>(); };
  expect_text(post_keys(add("b.sldasm"), R"([["a@x", null]])"), 400, "선택한 구성요소가 없습니다.");
  // With a scripted selection the same fallback succeeds, although the export still fails as set
  // above.
  fake_->combined_select = [&](const auto&) { return Result<StepSource>(step_source_with(dir_, "c.bin", "COMBINED")); };
  EXPECT_EQ(post_keys(add("c.sldasm"), R"([["a@x", null]])").body, "COMBINED");

  auto combined = std::make_shared<CombinedPart>();
  fake_->assembly = [&] { return AssemblySource(Combined{combined}); };
  // The requests above have already raised this counter, so it is compared with its present value
  // and not with zero.
  const int selections_before = fake_->selections;
  EXPECT_EQ(post_keys(add("d.sldasm"), R"([["a@x", null]])").body, "COMBINED");
  EXPECT_EQ(fake_->selections, selections_before) << "a combined source goes straight to the combined part";
}

}  // namespace
