// Converting blocks: body names, the body-name filter, translator failures, and the worker
// threads that convert a group of blocks.
#include "solidworks/block_conversion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "precise_fixtures.hpp"
#include "shared_helpers.hpp"
#include "solidworks/precise_bodies.hpp"
#include "xt/reader.hpp"

namespace tessora::solidworks {
namespace {

using namespace fixtures;
namespace fs = std::filesystem;

// Nothing here creates this path: the blocks are passed in memory, and only the file name,
// Bracket.SLDPRT, shows up in the expected messages.
const fs::path kPart = "/models/Bracket.SLDPRT";

// Writes each body as one line naming it; "fail…" names fail, "throw…" names throw, and
// "slow…" names take a while, so that workers finish out of order.
Result<TranslatedBody> fake_translate(const xt::TransmitFile& file, const xt::Node& body, std::uint32_t index) {
  // Names are read again from the parsed file on each call and looked up by node index. A body
  // without an entry gets the text "unnamed", a word that exists only in this fake's output.
  const auto names = read_body_names(file);
  const auto it = names.find(index);
  const std::string name = it == names.end() ? "unnamed" : it->second;
  // A returned Error keeps its text: it becomes the last part of the message, after the part's
  // file name and the body's name.
  if (name.starts_with("fail")) return Error::msg("cannot write " + name);
  // An exception, unlike a returned Error, loses its text: the tests expect the general
  // "interrupted" message and never see "unexpected".
  if (name.starts_with("throw")) throw std::runtime_error("unexpected");
  if (name.starts_with("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The node and the index must belong together; a mix-up between threads would show here. Names
  // that fail or throw never get this far.
  EXPECT_EQ(body.index, index);
  // Each body writes the same number #1, so texts differ by name alone. The 7 comes back as the
  // face_id of the single face, and a name ending in "~" sets the geometry warning.
  return TranslatedBody{"#1=" + name + ";\n", {{1, 7}}, name.ends_with("~")};
}

ConversionSettings fake(unsigned processors = 8) { return {fake_translate, processors}; }

TEST(BodyNames, FromUtf16Attributes) {
  // The explicit length 5 keeps the two trailing zero units in the string; reading drops them and
  // gives "Cut". The last name ends in a lone high surrogate, which is not valid UTF-16, so that
  // body counts as having no name.
  const ByteVector block = part_block({{u"Boss-Extrude1"}, {std::u16string(u"Cut\0\0", 5)}, {std::nullopt},
                                       {u"본체 2"}, {std::u16string(u"bad\xD800", 4)}});
  auto file = xt::parse_transmit_file(block);
  ASSERT_TRUE(file) << file.error().message();
  std::vector<std::optional<std::string>> names;
  const auto map = read_body_names(*file);
  // The map is keyed by node index, so the names are gathered in the file's node order to compare
  // them with the bodies as written. A missing entry becomes nullopt, which keeps "no name" apart
  // from an empty name.
  for (const auto& node : file->nodes) {
    if (node.type_name() != "BODY") continue;
    const auto it = map.find(node.index);
    names.push_back(it == map.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  const std::vector<std::optional<std::string>> expected = {"Boss-Extrude1", "Cut", std::nullopt, "본체 2",
                                                            std::nullopt};
  EXPECT_EQ(names, expected);
  // All the names in the block hang on a single attribute definition, however many bodies carry
  // one.
  EXPECT_EQ(collect_body_name_definitions(*file).size(), 1u);
}

TEST(BlockConversion, FilterFlagAndNames) {
  // The numbers are face ids: A has 1 and 2, the unnamed body 3, B~ 2 and 4. The selection {3, 4}
  // therefore takes the unnamed body through 3 and B~ through 4, and leaves A out.
  const ByteVector block = part_block({{u"A", {1, 2}}, {std::nullopt, {3}}, {u"B~", {2, 4}}});
  struct Case {
    const char* what;
    BodyFilter filter;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"no filter: every body, named or not", std::nullopt, {"#1=A;\n", "#1=unnamed;\n", "#1=B~;\n"}},
      {"an empty filter keeps nothing", std::set<std::string>{}, {}},
      {"a filter by name skips unnamed bodies", std::set<std::string>{"A", "unnamed"}, {"#1=A;\n"}},
      {"a filter naming no body", std::set<std::string>{"C"}, {}},
      {"bodies with a face of one of the ids", BodySelection({}, {3, 4}), {"#1=unnamed;\n", "#1=B~;\n"}},
      {"a name or a face id", BodySelection({"A"}, {3}), {"#1=A;\n", "#1=unnamed;\n"}},
      {"ids no face has", BodySelection({}, {9}), {}},
  };
  for (const auto& c : cases) {
    auto converted = convert_xt_block(kPart, block, c.filter, fake());
    ASSERT_TRUE(converted) << c.what << ": " << converted.error().message();
    // has_bodies tells whether the block holds bodies at all, not whether the filter kept one, so
    // it stays true even in the rows that expect no texts.
    EXPECT_TRUE(converted->has_bodies) << c.what;
    EXPECT_EQ(texts(converted->bodies), c.texts) << c.what;
  }
  auto all = convert_xt_block(kPart, block, std::nullopt, fake());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bodies[0].name, "A");
  // A missing name stays nullopt in the result. This is why the filter row naming "unnamed" above
  // does not pick this body.
  EXPECT_EQ(all->bodies[1].name, std::nullopt);
  EXPECT_FALSE(all->bodies[0].geometry_warning);
  EXPECT_TRUE(all->bodies[2].geometry_warning);
  EXPECT_EQ(all->bodies[0].faces.size(), 1u);
  EXPECT_EQ(all->bodies[0].faces[0].face_id, 7);

  // A block that parses but holds no body is a success with an empty list, not an error.
  auto empty = convert_xt_block(kPart, part_block({}), std::nullopt, fake());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_bodies);
  EXPECT_TRUE(empty->bodies.empty());
}

TEST(BlockConversion, Failures) {
  struct Case {
    const char* what;
    ByteVector block;
    std::string message;
  };
  const Case cases[] = {
      {"a named body the translator refuses", part_block({{u"A"}, {u"fail-1"}, {u"fail-2"}}),
       "SolidWorks 읽기 실패 · Bracket.SLDPRT · fail-1 · cannot write fail-1"},
      {"an unnamed body", part_block({{std::nullopt, {1}, std::nullopt}}), "SolidWorks 읽기 실패 · Bracket.SLDPRT · 본체 · "},
  };
  // Left without the fake, so the conversion uses the real body translator.
  ConversionSettings no_translator;
  // Both fail-1 and fail-2 are refused, and with eight processors either may finish first; the
  // message has to name the earlier one in the file.
  EXPECT_EQ(convert_xt_block(kPart, cases[0].block, std::nullopt, fake()).error().message(), cases[0].message);
  // The body translator refuses the fixture's face without edges; its own text follows.
  auto refused = convert_xt_block(kPart, cases[1].block, std::nullopt, no_translator);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(cases[1].message)) << refused.error().message();
  // The body's name comes from the file: its control characters are quoted as escapes.
  auto bell = convert_xt_block(kPart, part_block({{u"fail\x07"}}), std::nullopt, fake());
  ASSERT_FALSE(bell);
  EXPECT_TRUE(bell.error().message().starts_with("SolidWorks 읽기 실패 · Bracket.SLDPRT · fail\\x07 · "))
      << ::testing::PrintToString(bell.error().message());
  // These bytes fail while the block is being parsed, before there is a body to name, so just the
  // common prefix is checked.
  auto unreadable = convert_xt_block(kPart, bytes_of("PS not transmit data"), std::nullopt, fake());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("SolidWorks 읽기 실패 · ")) << unreadable.error().message();
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Other);
}

TEST(BlockConversion, RingsTheTranslatorRefusesAndToriItWrites) {
  // This translator refuses every body, so any success below must come from the writer that takes
  // over for bodies of revolution.
  ConversionSettings refusing{[](const xt::TransmitFile&, const xt::Node&, std::uint32_t) -> Result<TranslatedBody> {
                                return Error::msg("a face with no loop");
                              },
                              1};
  auto ring = convert_xt_block(kPart, ring_block({}).first, std::nullopt, refusing);
  ASSERT_TRUE(ring) << ring.error().message();
  ASSERT_EQ(ring->bodies.size(), 1u);
  // The text can't be the translator's, since that returned an error; the revolved surface shows
  // that the ring was written by the other writer.
  EXPECT_NE(ring->bodies[0].step_text.find("=SURFACE_OF_REVOLUTION("), std::string::npos);
  EXPECT_FALSE(ring->bodies[0].geometry_warning);
  EXPECT_EQ(ring->bodies[0].faces.size(), 1u);
  Ring sheet;
  // The takeover does not cover a ring of body type 2: the translator's refusal is then reported
  // as it stands, under the label used for unnamed bodies.
  sheet.body_type = 2;
  auto refused = convert_xt_block(kPart, ring_block(sheet).first, std::nullopt, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "SolidWorks 읽기 실패 · Bracket.SLDPRT · 본체 · a face with no loop");

  // What the translator writes goes through the torus rewrite.
  ConversionSettings torus{[](const xt::TransmitFile&, const xt::Node&, std::uint32_t) -> Result<TranslatedBody> {
                             return TranslatedBody{
                                 "#1=CARTESIAN_POINT('',(25.,0.,0.));\n#2=CARTESIAN_POINT('',(25.,0.,10.));\n"
                                 "#3=CARTESIAN_POINT('',(15.,0.,10.));\n#4=CARTESIAN_POINT('',(15.,0.,0.));\n"
                                 "#5=CARTESIAN_POINT('',(15.,0.,-10.));\n#6=CARTESIAN_POINT('',(25.,0.,-10.));\n"
                                 "#7=(B_SPLINE_CURVE(3,(#1,#2,#3,#4,#5,#6,#1),.UNSPECIFIED.,.T.,.F.)"
                                 "B_SPLINE_CURVE_WITH_KNOTS((4,3,4),(0.,0.5,1.),.UNSPECIFIED.)"
                                 "RATIONAL_B_SPLINE_CURVE((1.,0.3333333333333333,0.3333333333333333,1.,"
                                 "0.3333333333333333,0.3333333333333333,1.)));\n"
                                 "#8=CARTESIAN_POINT('',(0.,0.,0.));\n#9=DIRECTION('',(0.,0.,1.));\n"
                                 "#10=AXIS1_PLACEMENT('',#8,#9);\n#11=SURFACE_OF_REVOLUTION('',#7,#10);\n",
                                 {},
                                 true};
                           },
                           1};
  auto rewritten = convert_xt_block(kPart, part_block({{u"A"}}), std::nullopt, torus);
  ASSERT_TRUE(rewritten) << rewritten.error().message();
  // The new surface must keep the number #11, so that lines referring to it still find it.
  EXPECT_NE(rewritten->bodies[0].step_text.find("#11=TOROIDAL_SURFACE("), std::string::npos)
      << rewritten->bodies[0].step_text;
  // The translator's warning flag has to survive the rewrite of its text.
  EXPECT_TRUE(rewritten->bodies[0].geometry_warning);
}

TEST(BlockConversion, LoopWithoutFinsFailsTheBody) {
  // The translator refuses the ring's face for its finless loop, and the revolved-body writer
  // refuses a face with a loop: a failure that names the body, never an empty EDGE_LOOP.
  Ring looped;
  looped.face_loop = true;
  looped.name = u"Revolve1";
  // Default settings matter here: the real translator has to refuse first, then the revolved-body
  // writer, before the body fails.
  auto converted = convert_xt_block(kPart, ring_block(looped).first, std::nullopt, ConversionSettings{});
  ASSERT_FALSE(converted) << converted->bodies.at(0).step_text;
  const std::string message = converted.error().message();
  // The start and the end of the message are checked apart; the text between them, which tells the
  // loop, is left open.
  EXPECT_TRUE(message.starts_with("SolidWorks 읽기 실패 · Bracket.SLDPRT · Revolve1 · face 77: loop ")) << message;
  EXPECT_TRUE(message.ends_with(" has no fins")) << message;
}

// Thread counts for (processors, blocks or block workers, largest block), the count each gives.
struct CountCase {
  // shared_by holds the number of blocks in the first table below and the number of block workers
  // in the second.
  std::size_t processors, shared_by;
  std::uint64_t largest;
  std::size_t count;
};

TEST(BlockConversion, WorkerAndBodyThreadCounts) {
  // The rows fit the smallest of processors, blocks, four, and 33554432 divided by the largest
  // block, but at least one. For example, 33554432 / 10485760 gives 3, and a largest block of
  // 16777216 gives 2 while one byte more gives 1. A largest block of 0 sets no limit, and neither
  // 0 processors nor an oversized block may bring the count to 0.
  const CountCase workers[] = {
      {8, 3, 10485760, 3},  {2, 6, 100, 2},        {8, 9, 100, 4},     {8, 1, 100, 1},
      {8, 8, 20000000, 1},  {8, 8, 16777216, 2},   {8, 8, 16777217, 1}, {0, 8, 100, 1},
      {1, 8, 100, 1},       {8, 8, 0, 4},          {16, 8, 33554433, 1}, {3, 8, 8388608, 3},
  };
  // A body's threads take the processors the block workers leave, past the block workers' four.
  const CountCase body_threads[] = {
      {6, 1, 0, 6},         {8, 1, 100, 8},       {16, 1, 100, 8},      {8, 2, 100, 4},
      {8, 3, 100, 2},       {8, 4, 10485760, 1},  {1, 1, 0, 1},         {0, 1, 0, 1},
      {6, 1, 20000000, 1},  {6, 1, 16777216, 2},  {6, 0, 100, 6},       {3, 8, 100, 1},
  };
  for (const auto& c : workers) {
    EXPECT_EQ(conversion_worker_count(c.processors, c.shared_by, c.largest), c.count)
        << c.processors << " processors, " << c.shared_by << " blocks, largest " << c.largest;
  }
  // The rows fit at most eight threads, processors / workers rounded down, and the same 33554432
  // bytes shared by all block workers. Eight processors over three workers give 2; four workers on
  // blocks of 10485760 already need more than the budget, so each body gets 1. Zero workers count
  // as one.
  for (const auto& c : body_threads) {
    EXPECT_EQ(body_thread_count(c.processors, c.shared_by, c.largest), c.count)
        << c.processors << " processors, " << c.shared_by << " block workers, largest " << c.largest;
  }
}

TEST(BlockConversion, ParallelKeepsBlockOrder) {
  // Block 0 takes longest and block 1 is done at once, so with several workers results arrive out
  // of order. They must be stored by block position, not in order of arrival.
  const std::vector<Block> blocks = {part_block({{u"slow-0"}, {u"slow-0b"}}), part_block({{u"b1"}}),
                                     part_block({}), part_block({{u"slow-3"}})};
  for (const std::size_t workers : {1u, 2u, 4u}) {
    auto results = convert_blocks_parallel(blocks, workers, kPart, std::nullopt, fake());
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), blocks.size());
    std::vector<std::string> all;
    // Failures come at two levels: one result for the whole run and one for each block, so both
    // are checked before the bodies are read.
    for (auto& r : *results) {
      ASSERT_TRUE(r);
      for (auto& t : texts(r->bodies)) all.push_back(t);
    }
    const std::vector<std::string> expected = {"#1=slow-0;\n", "#1=slow-0b;\n", "#1=b1;\n", "#1=slow-3;\n"};
    EXPECT_EQ(all, expected) << workers << " workers";
    // The block without bodies keeps its own slot; if it were skipped, index 2 would hold slow-3.
    EXPECT_FALSE((*results)[2]->has_bodies);
  }
}

// The bodies of one block side by side: the slow ones end last, yet the bodies keep the file's
// order and the first failure in it is the block's; a throw ends the work as it does in turn.
TEST(BlockConversion, BodiesSideBySideKeepTheFilesOrder) {
  struct Case {
    const char* what;
    std::vector<BodySpec> bodies;
    // When this is set, texts is not compared, because the contents of out after a failure are not
    // part of what is tested.
    std::optional<std::string> failure;
    std::vector<std::string> texts;
  };
  // This message names neither the part nor the body, since it stands for any exception thrown
  // during the work.
  const std::string interrupted = "SolidWorks 읽기 실패 · 정밀 형상 작업이 중단되었습니다.";
  // In the second row fail-3 returns at once, while slow-0 is still asleep. The group may not
  // settle on the first failure it sees: it has to report fail-1, the earlier one in the file.
  const Case cases[] = {
      {"slow bodies first", {{u"slow-0"}, {u"slow-1"}, {u"b2"}, {u"b3"}, {u"slow-4"}, {u"b5"}}, std::nullopt,
       {"#1=slow-0;\n", "#1=slow-1;\n", "#1=b2;\n", "#1=b3;\n", "#1=slow-4;\n", "#1=b5;\n"}},
      {"a failure after a slow body and before another",
       {{u"slow-0"}, {u"fail-1"}, {u"b2"}, {u"fail-3"}},
       "SolidWorks 읽기 실패 · Bracket.SLDPRT · fail-1 · cannot write fail-1",
       {}},
      {"a throw among them", {{u"slow-0"}, {u"throw-1"}, {u"b2"}}, interrupted, {}},
  };
  for (const Case& c : cases) {
    // A single block takes one block worker, which leaves the processors to the threads for its
    // bodies. Several blocks would mostly test the block workers instead.
    const std::vector<Block> blocks = {part_block(c.bodies)};
    for (const unsigned processors : {1u, 2u, 3u, 8u}) {
      std::vector<PreciseBody> out;
      auto result = convert_block_group(blocks, kPart, std::nullopt, fake(processors), out);
      if (c.failure) {
        ASSERT_FALSE(result) << c.what << " on " << processors;
        EXPECT_EQ(result.error().message(), *c.failure) << c.what << " on " << processors;
        continue;
      }
      ASSERT_TRUE(result) << c.what << " on " << processors << ": " << result.error().message();
      EXPECT_EQ(texts(out), c.texts) << c.what << " on " << processors;
    }
  }
}

// The body translator's own bodies side by side on one parsed file: the same texts as in turn.
TEST(BlockConversion, TranslatedBodiesSideBySideAsInTurn) {
  std::vector<BoxBody> boxes;
  // Each box differs in size and place: i = 0 has {0, 0, 0} and {10, 20, 5}, i = 5 has {0, 0, 100}
  // and {15, 30, 105}. Swapped or mixed bodies therefore can't give equal texts.
  for (int i = 0; i < 6; ++i) {
    const double size = 10.0 + i;
    boxes.push_back({std::u16string(u"Box") + static_cast<char16_t>(u'0' + i), {0, 0, 20.0 * i}, {size, 2 * size, 20.0 * i + 5},
                     {1, 2, 3, 4, 5, 6}});
  }
  const ByteVector block = box_block(boxes);
  // One processor converts the bodies in turn; its result is the yardstick for the runs with 2, 4
  // and 8, the last of which has more processors than there are bodies.
  ConversionSettings in_turn;
  in_turn.processors = 1;
  auto alone = convert_xt_block(kPart, block, std::nullopt, in_turn);
  ASSERT_TRUE(alone) << alone.error().message();
  ASSERT_EQ(alone->bodies.size(), boxes.size());
  for (const unsigned processors : {2u, 4u, 8u}) {
    ConversionSettings side_by_side;
    side_by_side.processors = processors;
    auto shared = convert_xt_block(kPart, block, std::nullopt, side_by_side);
    ASSERT_TRUE(shared) << shared.error().message();
    // The texts are compared whole, so the entity numbers within a body may not depend on which
    // thread wrote it or when.
    EXPECT_EQ(texts(shared->bodies), texts(alone->bodies)) << processors << " processors";
    for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(shared->bodies[i].name, alone->bodies[i].name);
  }
}

TEST(BlockConversion, GroupReportsTheFirstFailingBlock) {
  // Blocks 1 and 2 both fail quickly, while block 0 is slow and succeeds. Whichever failure comes
  // first in time, the one from the earlier block must be returned, the same for every processor
  // count.
  const std::vector<Block> blocks = {part_block({{u"slow"}}), part_block({{u"fail-1"}}), part_block({{u"fail-2"}})};
  for (const unsigned processors : {1u, 2u, 4u}) {
    std::vector<PreciseBody> out;
    auto result = convert_block_group(blocks, kPart, std::nullopt, fake(processors), out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "SolidWorks 읽기 실패 · Bracket.SLDPRT · fail-1 · cannot write fail-1")
        << processors << " processors";
  }
}

TEST(BlockConversion, AnExceptionEndsTheWorkAfterEveryWorker) {
  // With four processors the throw comes while the slow blocks are still being converted. The
  // workers read blocks, which belongs to this test, so the call may not return before they have
  // all ended.
  const std::vector<Block> blocks = {part_block({{u"slow"}}), part_block({{u"throw"}}), part_block({{u"slow-2"}}),
                                     part_block({{u"ok"}})};
  for (const unsigned processors : {1u, 4u}) {
    std::vector<PreciseBody> out;
    auto result = convert_block_group(blocks, kPart, std::nullopt, fake(processors), out);
    ASSERT_FALSE(result);
    // An exception that left a std::thread would end the program, so it has to come back as an
    // ordinary error. One processor must give the same message as four.
    EXPECT_EQ(result.error().message(), "SolidWorks 읽기 실패 · 정밀 형상 작업이 중단되었습니다.");
    EXPECT_EQ(result.error().kind(), ErrorKind::Other);
  }
}

}  // namespace
}  // namespace tessora::solidworks
