/*
 * Exercises the document store and single documents against real files in a temporary directory,
 * with a counting fake in place of the SolidWorks services. The fixture owns the runtime,
 * directory and fake; tests open documents through it and drive their coroutines to completion
 * from plain test code. Expected behaviour is set by filling the fake's callbacks before the call,
 * and its counters then show which jobs really ran. Much of the checking concerns what a document
 * keeps: a successful conversion is reused, while a failed or linked one leaves the cell empty.
 */
#include "host/documents.hpp"

#include <sys/stat.h>

#include "host_test_support.hpp"

using namespace tessora;
using namespace tessora::test;
using host::Document;
using host::DocumentStore;
using host::Json;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the runtime, declared first, outlives the directory
// and the fixture's own reference to the fake.
class Documents : public ::testing::Test {
 protected:
  std::unique_ptr<runtime::Runtime> rt = std::move(runtime::Runtime::build(4)).value();
  TempDir dir;
  std::shared_ptr<FakeServices> fake = std::make_shared<FakeServices>();

  // Writes the file before opening it, so whatever the document records about size, time and inode
  // belongs to this content. A test that later writes the same name changes the file behind the
  // open document.
  std::shared_ptr<Document> open(const std::string& name, const std::string& content = "x") {
    auto doc = Document::open(dir.write(name, content), fake);
    EXPECT_TRUE(doc) << doc.error().message();
    return std::move(doc).value();
  }
  template <class T>
  T run(asio::awaitable<T> task) { return run_task(*rt, std::move(task)); }
};

TEST_F(Documents, StoreHandsOutIdsOnceInOrder) {
  DocumentStore store(fake);
  auto a = run(store.add(open("a.step")));
  auto b = run(store.add(open("b.stp")));
  EXPECT_EQ(a["documentId"], 1u);
  EXPECT_EQ(b["documentId"], 2u);
  // Removing an id doesn't free it for reuse: with 1 and 2 handed out and 1 removed, the next
  // document gets 3.
  run(store.remove(1));
  run(store.remove(1));  // unknown ids are no error
  auto c = run(store.add(open("c.step")));
  EXPECT_EQ(c["documentId"], 3u);

  auto listed = run(store.list());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["fileName"], "b.stp");
  EXPECT_EQ(listed[1]["fileName"], "c.step");

  auto gone = run(store.get(1));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "이미 닫힌 모델입니다.");
  auto found = run(store.get(3));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->path().filename(), "c.step");
}

TEST_F(Documents, OpenChecksTheExtensionFirst) {
  // Letter case in the extension doesn't matter, and one byte of content is enough, since opening
  // doesn't parse the file.
  for (const char* name : {"model.STEP", "model.Stp", "model.SLDPRT", "model.SldAsm"}) {
    EXPECT_TRUE(Document::open(dir.write(name, "x"), fake)) << name;
  }
  // None of these exist: the refusal comes before any attempt to open.
  for (const char* name : {"model.step.bak", "model.igs", ".step", "noext", ""}) {
    // Only the last extension counts, so "model.step.bak" is refused, and a bare ".step" is a name
    // without an extension. The empty name leaves the directory path itself.
    auto doc = Document::open(dir.path() / name, fake);
    ASSERT_FALSE(doc) << name;
    EXPECT_EQ(doc.error().message(), "STEP, STP, SLDPRT 또는 SLDASM 파일을 선택하세요.") << name;
  }
  // With an accepted extension the name check passes, and the system's own error for the missing
  // file comes through.
  auto missing = Document::open(dir.path() / "missing.step", fake);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  // A folder may carry an accepted extension too, so the name alone can't decide.
  fs::create_directories(dir.path() / "folder.step");
  EXPECT_FALSE(Document::open(dir.path() / "folder.step", fake));
}

TEST_F(Documents, InfoRecordsByteForByte) {
  auto part = open("part.sldprt", "12345");
  const std::string folder = dir.path().string();
  // Comparing the dumped text rather than parsed values also fixes the key order and spacing. The
  // size 5 is the length of "12345".
  EXPECT_EQ(part->to_json(7).dump(),
            R"({"documentId":7,"fileName":"part.sldprt","sourcePath":")" + folder +
                R"(/part.sldprt","sourceBytes":5,"solidWorks":true,"companions":[]})");

  // Companions are looked up when the record is made, not when the document is opened: the same
  // object listed none a moment ago. The result has step before stp although part.stp was written
  // first.
  dir.write("part.stp", "s");
  dir.write("part.step", "s");
  fs::create_directories(dir.path() / "part.STP");  // a folder is no companion
  EXPECT_EQ(part->to_json(7).dump(),
            R"({"documentId":7,"fileName":"part.sldprt","sourcePath":")" + folder +
                R"(/part.sldprt","sourceBytes":5,"solidWorks":true,"companions":[)"
                R"({"extension":"step","fileName":"part.step","sourcePath":")" + folder + R"(/part.step"},)"
                R"({"extension":"stp","fileName":"part.stp","sourcePath":")" + folder + R"(/part.stp"}]})");

  // A STEP document lists no companions, even with part.stp lying beside it.
  auto step = open("part.step");
  EXPECT_EQ(step->to_json(1)["companions"], Json::array());
  EXPECT_EQ(step->to_json(1)["solidWorks"], false);
}

// File names are bytes on Linux; the record must still be valid JSON.
TEST_F(Documents, NamesThatAreNotUtf8) {
  // The byte E9 followed by a dot is not valid UTF-8, so the record carries the replacement
  // character U+FFFD, encoded as EF BF BD. The companion must still be found by the raw bytes on
  // disk.
  auto doc = open("caf\xE9.SLDASM");
  dir.write("caf\xE9.STEP", "s");  // SolidWorks writes exports in upper case
  const Json info = doc->to_json(1);
  const std::string dumped = info.dump();  // the strict serialiser: throws on invalid UTF-8
  EXPECT_EQ(info["fileName"], "caf\xEF\xBF\xBD.SLDASM");
  EXPECT_EQ(info["companions"][0]["fileName"], "caf\xEF\xBF\xBD.STEP");
  // The extension field is normalised to lower case, while fileName keeps the upper case found on
  // disk.
  EXPECT_EQ(info["companions"][0]["extension"], "step");
}

TEST_F(Documents, CheckUnchangedSeesTouchesAndReplacements) {
  auto step = open("a.step");
  // The check applies to SolidWorks originals, so a STEP document is refused even though its file
  // is untouched.
  auto refused = step->check_unchanged();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "SolidWorks 원본을 선택하세요.");

  auto part = open("p.sldprt", "same");
  EXPECT_TRUE(part->check_unchanged());

  // The same size with a new last-write time.
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  // UTIME_OMIT leaves the access time alone; the second entry sets the last-write time to a fixed
  // second that differs from the one recorded at opening.
  ASSERT_EQ(::utimensat(AT_FDCWD, part->path().c_str(), later, 0), 0);
  auto touched = part->check_unchanged();
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().message(), "열어 둔 SolidWorks 파일이 변경되었습니다. 파일을 다시 열어 주세요.");

  // Another file put in its place, with the same size and time: a new inode.
  auto other = open("q.sldprt", "same");
  struct stat st;
  ASSERT_EQ(::stat(other->path().c_str(), &st), 0);
  // The replacement is created while q.sldprt still exists, so the two can't share an inode
  // number. Copying st_mtim with its nanoseconds and writing the same four bytes leaves time and
  // size equal, and the rename then swaps the file in.
  dir.write("q.new", "same");
  struct timespec same[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "q.new").c_str(), same, 0), 0);
  fs::rename(dir.path() / "q.new", other->path());
  auto replaced = other->check_unchanged();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "열어 둔 SolidWorks 파일이 변경되었습니다. 파일을 다시 열어 주세요.");

  // A vanished file reports the system error, not the message about a changed file.
  fs::remove(other->path());
  auto gone = other->check_unchanged();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "No such file or directory (os error 2)");
}

TEST_F(Documents, StepDocumentIsItsOwnSource) {
  auto doc = open("model.step", "ISO-10303-21;");
  auto source = run(doc->source_step());
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->geometry_warning);
  // The 13 bytes are the length of "ISO-10303-21;".
  EXPECT_EQ(source->stat.size, 13u);
  auto again = run(doc->source_step());
  // Compares the shared pointers, so the second call must return the very same open file and not a
  // reopened copy.
  EXPECT_EQ(again->file, source->file);
  EXPECT_EQ(fake->exports, 0);
  EXPECT_EQ(fake->assembly_loads, 0);
}

TEST_F(Documents, PartsNeedNoAssemblyOrCombinedJobs) {
  auto part = open("p.sldprt");
  // For a part the answer is an empty Components value given without asking the services, which
  // the zero counters below confirm.
  auto source = run(part->assembly_source());
  ASSERT_TRUE(source);
  ASSERT_TRUE(std::holds_alternative<Components>(*source));
  EXPECT_FALSE(std::get<Components>(*source).resolved);
  EXPECT_FALSE(run(part->combined_part()));
  EXPECT_EQ(fake->assembly_loads, 0);
  EXPECT_EQ(fake->combined_loads, 0);

  // An assembly without a combined part looks for one at every call.
  auto assembly = open("a.sldasm");
  EXPECT_FALSE(run(assembly->combined_part()));
  EXPECT_FALSE(run(assembly->combined_part()));
  EXPECT_EQ(fake->combined_loads, 2);
  // The callback makes a new object at each call, so equal pointers below prove the first find was
  // kept. The two empty answers were not kept: two misses plus one find give 3 loads, and the
  // fourth call adds none.
  fake->combined = [] { return std::make_shared<CombinedPart>(); };
  auto found = run(assembly->combined_part());
  EXPECT_TRUE(found);
  EXPECT_EQ(run(assembly->combined_part()), found);
  EXPECT_EQ(fake->combined_loads, 3);
}

// Two readers at once share one conversion; a failed conversion is run again by the next.
TEST_F(Documents, OneConversionForConcurrentReaders) {
  auto converted = step_source_with(dir, "converted.step", "ISO-10303-21;", true);
  // Holds the first conversion open long enough for the second reader to arrive while it is still
  // running.
  fake->export_delay = 100ms;
  fake->export_step = [&] { return Result<StepSource>(converted); };
  auto part = open("p.sldprt");
  // The captured part lives in the lambda object, not in the coroutine frame, so reader must stay
  // alive until both tasks finish. The futures are declared after it and are therefore destroyed
  // first.
  auto reader = [part]() -> asio::awaitable<std::shared_ptr<const platform::File>> {
    auto source = co_await part->source_step();
    co_return source ? source->file : nullptr;
  };
  auto first = std::async(std::launch::async, [&] { return run(reader()); });
  auto second = std::async(std::launch::async, [&] { return run(reader()); });
  EXPECT_EQ(first.get(), converted.file);
  EXPECT_EQ(second.get(), converted.file);
  EXPECT_EQ(fake->exports, 1);
  EXPECT_EQ(fake->colour_reads, 1);
  EXPECT_TRUE(part->filled_source_step()->geometry_warning);
}

TEST_F(Documents, FailedConversionIsTriedAgain) {
  auto part = open("p.sldprt");
  // With no export_step set, the fake's export fails with the error checked here.
  auto failed = run(part->source_step());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "export not built");
  EXPECT_EQ(failed.error().kind(), ErrorKind::Unsupported);
  EXPECT_FALSE(part->filled_source_step());
  auto converted = step_source_with(dir, "converted.step", "ISO-10303-21;");
  fake->export_step = [&] { return Result<StepSource>(converted); };
  EXPECT_TRUE(run(part->source_step()));
  // The failed attempt counts as well, so one failure and one success make 2 exports.
  EXPECT_EQ(fake->exports, 2);
  EXPECT_EQ(fake->combined_loads, 0) << "a part has no combined part to fall back to";
}

TEST_F(Documents, ExportFailureFallsBackToTheCombinedPart) {
  auto resolved = std::make_shared<const ResolvedComponents>();
  // No export_step is set, so the export fails and the document must go on to the combined part.
  // The resolved components are kept in a variable so that the pointer passed to the services can
  // be compared.
  fake->assembly = [&] { return AssemblySource(Components{resolved}); };
  fake->combined = [] { return std::make_shared<CombinedPart>(); };
  auto from_combined = step_source_with(dir, "combined.step", "ISO-10303-21;");
  fake->combined_step = [&] { return Result<StepSource>(from_combined); };
  auto assembly = open("a.sldasm");
  auto source = run(assembly->source_step());
  ASSERT_TRUE(source) << source.error().message();
  EXPECT_EQ(source->file, from_combined.file);
  EXPECT_EQ(fake->last_resolved, resolved);
  EXPECT_EQ(fake->combined_steps, 1);

  // Without a combined part the export's own error is the answer.
  auto lone = open("b.sldasm");
  fake->combined = [] { return nullptr; };
  auto failed = run(lone->source_step());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "export not built");
}

TEST_F(Documents, LinkedStepIsServedWithoutFillingTheCell) {
  auto linked = step_source_with(dir, "a.step", "ISO-10303-21;");
  // The assembly resolves to a STEP file linked beside it, so that file is served directly and no
  // export runs.
  fake->assembly = [&] { return AssemblySource(LinkedStep{"a.step", linked}); };
  auto assembly = open("a.sldasm");
  auto source = run(assembly->source_step());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->file, linked.file);
  EXPECT_FALSE(assembly->filled_source_step());
  EXPECT_EQ(fake->exports, 0);
  EXPECT_EQ(fake->assembly_loads, 1);
}

TEST_F(Documents, ChangedFileFailsEveryConversion) {
  auto part = open("p.sldprt", "v1");
  // The content grows from 2 to 9 bytes, so the versions differ in size and not just in write
  // time.
  dir.write("p.sldprt", "v2 longer");
  // Asking twice shows that the refusal is repeated, and the zero export count shows that the
  // check comes before the exporter is called.
  for (int i = 0; i < 2; ++i) {
    auto source = run(part->source_step());
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message(), "열어 둔 SolidWorks 파일이 변경되었습니다. 파일을 다시 열어 주세요.");
  }
  EXPECT_EQ(fake->exports, 0);
}

// The background preparation and a request for the text share one conversion.
TEST_F(Documents, PreparationAndRequestShareOneConversion) {
  auto resolved = std::make_shared<const ResolvedComponents>();
  fake->assembly = [&] { return AssemblySource(Components{resolved}); };
  auto converted = step_source_with(dir, "converted.step", "ISO-10303-21;");
  fake->export_delay = 150ms;
  fake->export_step = [&] { return Result<StepSource>(converted); };
  auto assembly = open("a.sldasm");
  asio::co_spawn(rt->executor(), host::prepare_document(assembly), asio::detached);
  // Gives the detached preparation a head start. The export takes 150 ms, so after 30 ms the
  // request should find it still running and wait for its result.
  std::this_thread::sleep_for(30ms);
  auto source = run(assembly->source_step());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->file, converted.file);
  EXPECT_EQ(fake->exports, 1);
  // Once filled, a later preparation finds nothing to do.
  run(host::prepare_document(assembly));
  EXPECT_EQ(fake->exports, 1);
}

TEST_F(Documents, PreparationLeavesNothingBehindOnFailure) {
  auto assembly = open("a.sldasm", "v1");
  // The components resolve normally here, leaving the rewritten file as the reason why no export
  // starts. Failure shows in the empty cell, not in a value returned to the test.
  fake->assembly = [] { return AssemblySource(Components{std::make_shared<const ResolvedComponents>()}); };
  dir.write("a.sldasm", "changed");
  run(host::prepare_document(assembly));
  EXPECT_FALSE(assembly->filled_source_step());
  EXPECT_EQ(fake->exports, 0);
}

}  // namespace
