// Saving over loopback: the save route with a scripted save dialog and fake SolidWorks services.
#include "host/save.hpp"

#include <future>
#include <random>
#include <unistd.h>

#include "host/compact.hpp"
#include "host/routes.hpp"
#include "host_test_support.hpp"
#include "scripted_zenity.hpp"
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

// Three rows of four numbers, each row ending in its translation: no turn and no shift.
const std::string kIdentity = "[1,0,0,0,0,1,0,0,0,0,1,0]";

// Feeds the whole text in one call. A save must give the same bytes however its body was split on
// the way, so nothing about the pieces may show in the file.
std::string compacted(const std::string& text) {
  host::StepCompactor compactor;
  std::vector<std::uint8_t> out;
  compactor.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out);
  return std::string(out.begin(), out.end());
}

// Runs the real router on a loopback server, with the dialog and the conversion services faked. A
// test scripts the dialog's answer, posts with save() and then compares the response and the files
// in out_. Dialog calls are numbered from 1 in each test; a call without an answer prints nothing
// and exits with 0.
class Save : public ::testing::Test {
 protected:
  explicit Save(net::ServerOptions options = {}) {
    // The store goes into state_ before the router is built from it, so the handlers and the test
    // work on the same documents.
    state_.documents = store_;
    server_ = std::make_unique<TestServer>(host::build_router(kToken, state_), options);
    out_ = dir_.path() / "out";
    fs::create_directories(out_);
  }

  std::uint64_t add(const fs::path& path) {
    auto doc = store_->open(path);
    EXPECT_TRUE(doc) << doc.error().message();
    auto record = run_task(server_->runtime(), store_->add(std::move(*doc)));
    return record["documentId"].get<std::uint64_t>();
  }
  std::uint64_t add(const std::string& name, const std::string& content) { return add(dir_.write(name, content)); }

  // Blocks until the server answers, and that is after the dialog has ended, so the client's 30
  // seconds must also cover the time a test holds a dialog open. Without an answer the test is
  // marked as failed and gets a default response, so the checks after it can still run.
  WireResponse save(std::uint64_t id, const std::string& kind, const std::string& body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    Client client(server_->port(), 30s);
    auto response = client.request("POST", kToken + "/api/documents/" + std::to_string(id) + "/save/" + kind,
                                   std::move(headers), body);
    EXPECT_TRUE(response) << kind;
    return response ? *response : WireResponse{};
  }
  // The dialog's next answer is `name` in the output folder.
  fs::path choose(int call, const std::string& name) {
    zenity_.choose(call, {(out_ / name).string()});
    return out_ / name;
  }
  // The answer to a finished save is the target path as a JSON string, so the expected text needs
  // the quotes and escapes of dump().
  static void expect_saved(const WireResponse& r, const fs::path& target) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, nlohmann::json(target.string()).dump());
  }
  static void expect_failure(const WireResponse& r, const std::string& text) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, text);
  }
  // The files in the output folder, temporary files included.
  std::vector<std::string> out_files() const {
    // Directory order is unspecified, hence the sort. Comparing the whole list also reveals a
    // temporary file left beside the target.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order. zenity_ comes first, so PATH leads to the script
  // before the server exists; server_ comes last, so it is gone before the documents, the folders
  // and the environment.
  ScriptedZenity zenity_;
  TempDir dir_;
  fs::path out_;
  std::shared_ptr<FakeServices> fake_ = std::make_shared<FakeServices>();
  std::shared_ptr<host::DocumentStore> store_ = std::make_shared<host::DocumentStore>(fake_);
  host::ServerState state_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(Save, StepTextIsCompactedAndGlbBytesStayAsTheyAre) {
  const fs::path sample = fs::path(TESSORA_TESTDATA) / "step/nist/nist_ctc_02_asme1_ap242-1.stp";
  std::string text = fs::exists(sample) ? slurp(sample) : "";
  if (text.empty()) {  // without the samples: a synthetic text over several write buffers
    // Whole lines are added until the text holds at least three buffers, so buffer ends fall
    // inside the text. The two spaces in 'p  q' are part of a string, unlike those around the
    // numbers.
    for (int i = 0; text.size() < 3 * host::kSaveBufferBytes; ++i) {
      text += "#" + std::to_string(i) + " = CARTESIAN_POINT ( 'p  q' , ( 1.0 ,  2.0 , 3.0 ) ) ;\r\n";
    }
  }
  const auto id = add("model.step", "ISO-10303-21;");
  const auto step_target = choose(1, "model_simplified.step");
  expect_saved(save(id, "step", text), step_target);
  EXPECT_EQ(slurp(step_target), compacted(text));
  EXPECT_TRUE(zenity_.has_arg(1, "--filename=model_simplified.step"));
  EXPECT_TRUE(zenity_.has_arg(1, "--confirm-overwrite"));

  std::string glb(1'500'000, '\0');
  // The fixed seed gives the same bytes in each run. They include zeros, line feeds and
  // semicolons, so handling them as text would change the file.
  std::mt19937 random(7);
  for (auto& c : glb) c = static_cast<char>(random());
  const auto glb_target = choose(2, "model.glb");
  auto r = save(id, "glb", glb);
  expect_saved(r, glb_target);
  EXPECT_FALSE(r.header("x-cad-geometry-warning"));
  EXPECT_EQ(slurp(glb_target), glb);
  EXPECT_TRUE(zenity_.has_arg(2, "--filename=model_simplified.glb"));
  EXPECT_TRUE(zenity_.has_arg(2, "--file-filter=GLB (*.glb) | *.[gG][lL][bB]"));
  EXPECT_EQ(out_files(), (std::vector<std::string>{"model.glb", "model_simplified.step"}));
}

TEST_F(Save, CopiesAreIdenticalAndOnlyAWarnedSourceSaysSo) {
  std::string text = "ISO-10303-21;\r\nHEADER;\r\n";
  // This is longer than one buffer, so a copy that stopped after the first would be noticed. The
  // CRLF line ends must survive, as a copy is not compacted.
  text += std::string(host::kSaveBufferBytes + 12345, 'x') + "\r\nEND-ISO-10303-21;\r\n";
  const auto step = add("m.step", text);
  const auto step_target = choose(1, "copy.step");
  auto r = save(step, "copy", "a body that is never read");
  expect_saved(r, step_target);
  EXPECT_EQ(slurp(step_target), text);
  EXPECT_FALSE(r.header("x-cad-geometry-warning"));

  auto converted = step_source_with(dir_, "converted.step", "ISO-10303-21;converted", true);
  fake_->export_step = [&] { return Result<StepSource>(converted); };
  const auto part = add("p.sldprt", "part");
  const auto part_target = choose(2, "part.step");
  r = save(part, "copy");
  expect_saved(r, part_target);
  EXPECT_EQ(slurp(part_target), "ISO-10303-21;converted");
  EXPECT_EQ(r.header("x-cad-geometry-warning"), "1");
  EXPECT_TRUE(zenity_.has_arg(2, "--filename=p_simplified.step"));

  // The same document saved as "step" carries no warning: the editor keeps its own.
  choose(3, "part2.step");
  EXPECT_FALSE(save(part, "step", "ISO-10303-21;").header("x-cad-geometry-warning"));
}

// The frame product found by the real scanner goes in after the last entity of the DATA section.
TEST_F(Save, FrameInsertedByTheScanner) {
  // The highest number used here is 13, so #29 and #31 in the saved file are inserted entities,
  // while #10 is the model's own product definition.
  const std::string text =
      "ISO-10303-21;\r\nHEADER;\r\nENDSEC;\r\nDATA;\r\n#10=PRODUCT_DEFINITION('design','',#1,#2);\r\n"
      "#11=PRODUCT_DEFINITION_SHAPE('','',#10);\r\n#12=SHAPE_REPRESENTATION('',(#3),#4);\r\n"
      "#13=SHAPE_DEFINITION_REPRESENTATION(#11,#12);\r\nENDSEC;\r\nEND-ISO-10303-21;\r\n";
  const auto id = add("frame.step", text);
  fake_->frame = [](const platform::File& file, const std::array<double, 12>& matrix) {
    // The scanner gets a File on a duplicated descriptor, so closing that one leaves the caller's
    // file open.
    return solidworks::add_coordinate_frame(platform::File(::dup(file.fd())), 0, matrix);
  };
  const auto target = choose(1, "framed.step");
  expect_saved(save(id, "frame", "[1,0,0,10.5,0,1,0,0,0,0,1,-2]"), target);
  const std::string saved = slurp(target);
  // The header's ENDSEC is followed by DATA, so this finds the end of the DATA section. The
  // comparison stops two bytes earlier, before the line break: everything up to the semicolon of
  // #13 must be unchanged.
  const auto end = text.find("ENDSEC;\r\nEND");
  EXPECT_EQ(saved.substr(0, end - 2), text.substr(0, end - 2));
  EXPECT_TRUE(saved.ends_with("\r\nENDSEC;\r\nEND-ISO-10303-21;\r\n"));
  EXPECT_NE(saved.find("#29=PRODUCT('Coordinate frame','Coordinate frame','',(#27));\r\n"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("#35=NEXT_ASSEMBLY_USAGE_OCCURRENCE('frame','','',#31,#10,$);"), std::string::npos);
}

TEST_F(Save, FrameInsertion) {
  const std::string text = "ISO-10303-21;\r\nDATA;\r\n#1=A();\r\nENDSEC;\r\n";
  const auto id = add("frame.step", text);
  std::array<double, 12> seen{};
  fake_->frame = [&](const platform::File&, const std::array<double, 12>& matrix) {
    seen = matrix;
    return Result<std::optional<FrameInsertion>>(FrameInsertion{"#9=FRAME();\r\n", 22});
  };
  const auto target = choose(1, "framed.step");
  expect_saved(save(id, "frame", "[1,0,0,10.5,0,1,0,0,0,0,1,-2]"), target);
  EXPECT_EQ(slurp(target), text.substr(0, 22) + "#9=FRAME();\r\n" + text.substr(22));
  EXPECT_EQ(seen[3], 10.5);
  EXPECT_EQ(seen[11], -2);

  // Beyond the end of the text.
  fake_->frame = [](const platform::File&, const std::array<double, 12>&) {
    return Result<std::optional<FrameInsertion>>(FrameInsertion{"X", 1000});
  };
  // The text has 40 bytes, so offset 1000 cannot be reached. The file list at the end of the test
  // shows that no short.step stayed behind.
  choose(2, "short.step");
  expect_failure(save(id, "frame", kIdentity), "STEP 파일을 끝까지 읽지 못했습니다.");

  // Not recognised: the editor is to write the text itself; no dialog is shown.
  fake_->frame = [](const platform::File&, const std::array<double, 12>&) {
    return Result<std::optional<FrameInsertion>>(std::optional<FrameInsertion>());
  };
  const int calls = zenity_.calls();
  auto rewrite = save(id, "frame", kIdentity);
  EXPECT_EQ(rewrite.status, 200);
  EXPECT_EQ(rewrite.body, R"({"rewrite":true})");
  EXPECT_EQ(zenity_.calls(), calls);

  fake_->frame = [](const platform::File&, const std::array<double, 12>&) {
    return Result<std::optional<FrameInsertion>>(Error::msg("Invalid frame matrix"));
  };
  expect_failure(save(id, "frame", kIdentity), "Invalid frame matrix");
  EXPECT_EQ(out_files(), (std::vector<std::string>{"framed.step"}));
}

TEST_F(Save, FrameBodiesThatAreRefused) {
  const auto id = add("m.step", "ISO-10303-21;");
  auto big = save(id, "frame", "[" + std::string(4095, ' ') + "1]");
  EXPECT_EQ(big.status, 400) << "4,097 bytes: 400 like every failed save, not 413";
  EXPECT_NE(big.body.find("length limit"), std::string::npos) << big.body;

  auto eleven = save(id, "frame", "[1,0,0,0,0,1,0,0,0,0,1]");
  EXPECT_EQ(eleven.status, 400);
  EXPECT_EQ(eleven.body, "좌표계 행렬은 숫자 12개의 JSON 배열이어야 합니다. 받은 값: [1,0,0,0,0,1,0,0,0,0,1]");
  // NaN is not JSON, 1e999 is beyond the range of a double, "0" is a string, {} is no array and
  // the last body is empty. The test asks for some message and fixes no wording.
  for (const char* wrong : {"[1,0,0,0,0,1,0,0,0,0,1,NaN]", "[1,0,0,0,0,1,0,0,0,0,1,1e999]",
                            R"([1,0,0,0,0,1,0,0,0,0,1,"0"])", "{}", ""}) {
    auto r = save(id, "frame", wrong);
    EXPECT_EQ(r.status, 400) << wrong;
    EXPECT_FALSE(r.body.empty()) << wrong;
  }
  EXPECT_EQ(fake_->frames, 0);
  EXPECT_EQ(zenity_.calls(), 0);
}

// A STEP file rewritten after the frame's offset was found must not be copied half old, half
// new: the save fails and the old target stays.
TEST_F(Save, SourceRewrittenBeforeTheCopy) {
  const fs::path source = dir_.write("s.step", "ISO-10303-21;\r\n#1=A();\r\n");
  const auto id = add(source);
  fake_->frame = [&](const platform::File&, const std::array<double, 12>&) {
    // Changing the file inside the fake puts the change between opening and copying in each run.
    // The temporary stream closes at the end of the statement, so the line is written before the
    // offset is returned. Offset 15 still fits the file; the change alone must make the save fail.
    std::ofstream(source, std::ios::binary | std::ios::app) << "#2=B();\r\n";
    return Result<std::optional<FrameInsertion>>(FrameInsertion{"#9=F();", 15});
  };
  const auto target = choose(0, "old.step");
  std::ofstream(target) << "old bytes";
  expect_failure(save(id, "frame", kIdentity), std::string(host::kChangedStepText));
  EXPECT_EQ(slurp(target), "old bytes");
  // A copy needs no offset but fails too, since the file is no longer the one that was opened.
  expect_failure(save(id, "copy"), std::string(host::kChangedStepText));
  EXPECT_EQ(slurp(target), "old bytes");
  EXPECT_EQ(out_files(), (std::vector<std::string>{"old.step"}));
}

TEST_F(Save, CancelCreatesNothing) {
  const auto id = add("m.step", "ISO-10303-21;");
  zenity_.cancel(0);
  for (const char* kind : {"step", "glb", "copy"}) {
    auto r = save(id, kind, "ISO-10303-21;");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "null") << kind;
  }
  // Without an insertion the route would answer with rewrite and open no dialog, so the fake has
  // to return one for the cancel to be reached.
  fake_->frame = [](const platform::File&, const std::array<double, 12>&) {
    return Result<std::optional<FrameInsertion>>(FrameInsertion{"F", 0});
  };
  EXPECT_EQ(save(id, "frame", kIdentity).body, "null");
  EXPECT_TRUE(out_files().empty());
}

TEST_F(Save, TargetNames) {
  const auto id = add("m.step", "ISO-10303-21;");
  choose(1, "A.SLDASM");
  expect_failure(save(id, "step", "ISO-10303-21;"), "저장할 파일 이름에 STEP 또는 GLB 확장자를 사용하세요.");

  const auto txt = choose(2, "a.txt");
  expect_saved(save(id, "step", "ISO-10303-21;"), txt);

  // Typed without an extension: saved with it, and asked again when that name exists.
  choose(3, "fresh");
  expect_saved(save(id, "glb", "GLB"), out_ / "fresh.glb");
  EXPECT_EQ(zenity_.calls(), 3);
  std::ofstream(out_ / "a.step") << "old";
  // The typed a becomes a.step, which exists. The dialog could only ask about the name as typed,
  // so call 5 opens with the full name and its answer decides.
  choose(4, "a");
  const auto confirmed = choose(5, "a.step");
  expect_saved(save(id, "step", "ISO-10303-21;"), confirmed);
  EXPECT_TRUE(zenity_.has_arg(5, "--filename=" + (out_ / "a.step").string()));
  EXPECT_EQ(slurp(confirmed), "ISO-10303-21;\n");

  // A name that is not UTF-8 is saved under its bytes and answered in its lossy form.
  const std::string odd = "bad\xff.step";
  const auto odd_target = choose(6, odd);
  auto r = save(id, "step", "ISO-10303-21;");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, nlohmann::json((out_ / "bad\xEF\xBF\xBD.step").string()).dump());
  EXPECT_TRUE(fs::exists(odd_target));
}

TEST_F(Save, UnfinishedBodiesLeaveTheOldTarget) {
  const auto id = add("m.step", "ISO-10303-21;");
  const auto target = out_ / "keep.step";
  std::ofstream(target) << "old";
  zenity_.choose(0, {target.string()});
  expect_failure(save(id, "step", ""), "내보낼 데이터가 불완전합니다.");
  expect_failure(save(id, "glb", ""), "내보낼 데이터가 불완전합니다.");
  // A string or comment still open at the last byte means the text was cut off, even when a
  // complete statement precedes it as in the second case.
  expect_failure(save(id, "step", "#1=A('unterminated);"), "내보낼 데이터가 불완전합니다.");
  expect_failure(save(id, "step", "#1=A(); /* open comment"), "내보낼 데이터가 불완전합니다.");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(out_files(), (std::vector<std::string>{"keep.step"}));
}

TEST_F(Save, KindAndDocumentChecks) {
  const auto id = add("m.step", "ISO-10303-21;");
  // The kind is checked before the document and by exact spelling: STEP gets the kind's message
  // although no document 99 was added, and Step fails for an open one.
  expect_failure(save(99, "STEP"), "잘못된 저장 형식");
  expect_failure(save(id, "Step"), "잘못된 저장 형식");
  EXPECT_EQ(run_task(server_->runtime(), [&]() -> asio::awaitable<int> {
              co_await store_->remove(id);
              co_return 0;
            }()),
            0);
  expect_failure(save(id, "copy"), "이미 닫힌 모델입니다.");
  EXPECT_EQ(save(id, "glb").status, 400);
  EXPECT_EQ(zenity_.calls(), 0);

  // Status 0 is a choice and 1 a cancel; 5 is neither, so it counts as a failure of the dialog and
  // its number goes into the message.
  zenity_.answer(1, "", 5);
  expect_failure(save(add("n.step", "x"), "copy"), "파일 대화 상자 오류 5");
}

// The server's read and write deadlines do not run while the user is at the save dialog.
class SaveWithShortTimeouts : public Save {
 protected:
  SaveWithShortTimeouts() : Save(short_timeouts()) {}
};

TEST_F(SaveWithShortTimeouts, ADialogOpenLongerThanTheTimeoutsStillSaves) {
  const auto id = add("m.step", "ISO-10303-21;");
  const auto target = choose(1, "m.step");
  // The hold is set before the request, so the dialog cannot end early. The request needs a thread
  // of its own because save() blocks.
  zenity_.hold(1);
  auto saved = std::async(std::launch::async, [&] { return save(id, "step", "ISO-10303-21;\r\nA;"); });
  ASSERT_TRUE(zenity_.wait_open(1));
  // This must stay longer than the deadlines of short_timeouts() and shorter than the client's 30
  // seconds, or the test shows nothing about the deadlines.
  std::this_thread::sleep_for(700ms);
  zenity_.release(1);
  expect_saved(saved.get(), target);
  EXPECT_EQ(slurp(target), compacted("ISO-10303-21;\r\nA;"));
}

// The last extension is cut off, then _simplified and the extension of the kind are added; Copy
// and Frame give .step too. So model.v2.SLDASM keeps its .v2, a leading dot starts no extension,
// and a path ending in a slash leaves just the suffix.
TEST(SuggestedName, FromTheDocumentStem) {
  using host::SaveKind;
  EXPECT_EQ(host::suggested_name("/d/model.step", SaveKind::Step), "model_simplified.step");
  EXPECT_EQ(host::suggested_name("/d/model.v2.SLDASM", SaveKind::Glb), "model.v2_simplified.glb");
  EXPECT_EQ(host::suggested_name("/d/.hidden", SaveKind::Copy), ".hidden_simplified.step");
  EXPECT_EQ(host::suggested_name("/d/noext", SaveKind::Frame), "noext_simplified.step");
  EXPECT_EQ(host::suggested_name("/d/..", SaveKind::Step), ".._simplified.step");
  EXPECT_EQ(host::suggested_name("/d/", SaveKind::Step), "_simplified.step");
  EXPECT_EQ(host::suggested_name("/d/b\xff.step", SaveKind::Step), "b\xEF\xBF\xBD_simplified.step");
}

}  // namespace
