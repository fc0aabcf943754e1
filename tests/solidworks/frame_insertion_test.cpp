// The coordinate-frame product inserted into existing STEP text: which products become its
// components, the entities and their numbers, where they go, the scanner's lexical rules and
// limits, and real files read back by Open CASCADE with the frame applied to their bounds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "occt_step.hpp"
#include "real_blocks.hpp"
#include "frame_fixtures.hpp"
#include "solidworks/frame_insertion.hpp"

namespace tessora::solidworks {
namespace {

namespace fs = std::filesystem;
using fixtures::product;
using fixtures::step_file;
using Roots = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // (definition, representation)

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These macros are the ones GCC defines for its address and thread sanitizers. The constant
// affects nothing but the skipping of large samples in FrameOnRealFile.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Open CASCADE reads the 21 MB sample twice in about half a minute; under the sanitizers that
// would take minutes, and the plain build already reads it.
constexpr std::uintmax_t kLargeFile = 8 << 20;

// Three rows of four: the rotation terms of a row, then its shift, so the translation sits at
// indices 3, 7 and 11.
constexpr FrameMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
// X to Y, Y to Z, Z to X, then a translation: bounds map onto bounds exactly.
constexpr FrameMatrix kAxesCycledAndShifted{0, 0, 1, 10.5, 1, 0, 0, -20, 0, 1, 0, 3.25};

// `child` placed in `parent` as #n, with the usage's own shape #n+1.
std::string usage(std::uint64_t n, std::uint64_t parent, std::uint64_t child) {
  // Takes two numbers, n and n + 1, which the rest of the text must leave free. The second is a
  // PRODUCT_DEFINITION_SHAPE that refers to a usage and not to a product definition, so it must
  // not make a root.
  return "#" + std::to_string(n) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',#" + std::to_string(parent) + ",#" +
         std::to_string(child) + ",$);\n#" + std::to_string(n + 1) + "=PRODUCT_DEFINITION_SHAPE('','',#" +
         std::to_string(n) + ");\n";
}

// Feeds the whole text in one call. An empty result means that the scanner did not handle the
// structure; it is not an empty insertion.
std::optional<FrameInsertion> scan(std::string_view text, const FrameMatrix& frame = kIdentity) {
  FrameScanner scanner;
  scanner.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return scanner.finish(frame);
}

// The offset counts bytes of the original text, and the insertion replaces none of them.
std::string inserted(const std::string& text, const FrameInsertion& insertion) {
  return text.substr(0, insertion.offset) + insertion.text + text.substr(insertion.offset);
}

// The (definition, representation) pairs that the inserted text places under the frame.
Roots placed_roots(const std::string& text) {
  // Captures the second reference, the placed child; the first is the frame's own definition. The
  // name 'frame' keeps out the usages made by usage(), which are named '1'. The relation below
  // likewise captures its first reference, the child's representation.
  static const std::regex usage_re(R"(NEXT_ASSEMBLY_USAGE_OCCURRENCE\('frame','','',#\d+,#(\d+),\$\))");
  static const std::regex relation_re(R"(REPRESENTATION_RELATIONSHIP\('','',#(\d+),#\d+\))");
  std::vector<std::uint64_t> definitions, representations;
  for (std::sregex_iterator it(text.begin(), text.end(), usage_re), end; it != end; ++it) {
    definitions.push_back(std::stoull((*it)[1]));
  }
  for (std::sregex_iterator it(text.begin(), text.end(), relation_re), end; it != end; ++it) {
    representations.push_back(std::stoull((*it)[1]));
  }
  Roots roots;
  // The two lists are paired by position, so the i-th usage must belong to the i-th relation. If
  // their counts differ the surplus is dropped, and the comparison with the expected roots then
  // fails.
  for (std::size_t i = 0; i < std::min(definitions.size(), representations.size()); ++i) {
    roots.emplace_back(definitions[i], representations[i]);
  }
  return roots;
}

// The entity numbers of the inserted lines, in order.
std::vector<std::uint64_t> entity_numbers(const std::string& text) {
  // An entity counts only if it stands on one line that ends in ";" and CR LF. The comment line
  // ahead of the entities has no number and is passed over.
  static const std::regex line_re(R"(#(\d+)=[^\r\n]*;\r\n)");
  std::vector<std::uint64_t> numbers;
  for (std::sregex_iterator it(text.begin(), text.end(), line_re), end; it != end; ++it) {
    numbers.push_back(std::stoull((*it)[1]));
  }
  return numbers;
}

struct RootCase {
  const char* name;
  std::string text;
  std::optional<Roots> roots;  // none: the structure is not handled
};

TEST(FrameInsertion, RootsOfEachStructure) {
  const std::string one = product(10);
  // A single root needs 26 new numbers. After ...589 they run from ...590 to ...615, the largest
  // 64-bit value; after ...590 the last one would be 2^64, which does not fit.
  const std::string near_limit = "#18446744073709551589=CARTESIAN_POINT('',(0.,0.,0.));\n";
  const std::string over_limit = "#18446744073709551590=CARTESIAN_POINT('',(0.,0.,0.));\n";
  // Rows that use one.substr(one.find('\n') + 1) drop the line of #10 and put their own in its
  // place, while #11 to #13 stay. If the new #10 is not read as a product definition, the chain
  // from #13 through #11 leads nowhere and there is no root.
  const std::vector<RootCase> cases = {
      {"one product", step_file(one), Roots{{10, 12}}},
      {"assembly: only the top product", step_file(product(10) + product(20) + usage(30, 10, 20)),
       Roots{{10, 12}}},
      {"two unrelated products", step_file(product(10) + product(20)), Roots{{10, 12}, {20, 22}}},
      {"a link listed twice", step_file(one + "#14=SHAPE_DEFINITION_REPRESENTATION(#11,#12);\n"),
       Roots{{10, 12}}},
      {"# and ; inside strings and comments",
       step_file("#10=PRODUCT_DEFINITION('a;#99','\"',#900,#901);\n/* #11=X(;'*/\n" +
                 one.substr(one.find('\n') + 1) + "#40=PRODUCT_DEFINITION(\"b';#3\",'',#1,#2);\n"),
       Roots{{10, 12}}},
      {"a doubled quote inside a string",
       step_file("#10=PRODUCT_DEFINITION('it''s;#5','',#900,#901);\n" + one.substr(one.find('\n') + 1)),
       Roots{{10, 12}}},
      {"\"/*/\" does not close a comment",
       step_file(one + "/*/ #44=SHAPE_DEFINITION_REPRESENTATION(#11,#99); */\n"), Roots{{10, 12}}},
      {"a comment takes its opening slash out of the statement",
       "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA/* data */;\n" + one + "ENDSEC/**/;\nEND-ISO-10303-21;\n",
       Roots{{10, 12}}},
      {"spaces and a plus sign in the number", step_file(" # +10 = PRODUCT_DEFINITION ( '',#1,#2) ;\n" +
                                                          one.substr(one.find('\n') + 1)),
       Roots{{10, 12}}},
      {"lower-case DATA and ENDSEC",
       "ISO-10303-21;\nHEADER;\nENDSEC;\ndata;\n" + one + "endsec;\nEND-ISO-10303-21;\n", Roots{{10, 12}}},
      {"lower-case entity names are not read", step_file("#10=product_definition('',#1,#2);\n" +
                                                          one.substr(one.find('\n') + 1)),
       std::nullopt},
      {"a plain REPRESENTATION", step_file(product(10, "REPRESENTATION")), std::nullopt},
      {"no root", step_file("#1=CARTESIAN_POINT('',(0.,0.,0.));\n"), std::nullopt},
      {"no ENDSEC", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + one, std::nullopt},
      {"two DATA sections", step_file(one + "ENDSEC;\nDATA;\n" + product(20)), std::nullopt},
      {"ends inside a comment", step_file(one) + "/* open", std::nullopt},
      {"ends inside a string", step_file(one) + "'open", std::nullopt},
      {"numbers just below the limit", step_file(one + near_limit), Roots{{10, 12}}},
      {"numbers too close to the limit", step_file(one + over_limit), std::nullopt},
      {"an entity number beyond 64 bits is passed over",
       step_file("#18446744073709551616=PRODUCT_DEFINITION('',#1,#2);\n#11=PRODUCT_DEFINITION_SHAPE('','',"
                 "#18446744073709551616);\n#12=SHAPE_REPRESENTATION('',(#1),#2);\n"
                 "#13=SHAPE_DEFINITION_REPRESENTATION(#11,#12);\n"),
       std::nullopt},
      {"a shape with two references is not a definition's shape",
       step_file(product(10) + "#11=PRODUCT_DEFINITION_SHAPE('','',#10,#10);\n"), Roots{{10, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = scan(c.text);
    // Fatal, because the lines below dereference both optionals once found holds a value.
    ASSERT_EQ(found.has_value(), c.roots.has_value());
    if (!found) continue;
    EXPECT_EQ(placed_roots(found->text), *c.roots);
    // Inserted just after the ";" of the last entity before the DATA section's ENDSEC.
    const auto endsec = std::min({c.text.find("ENDSEC;\nEND"), c.text.find("endsec;\nEND"),
                                  c.text.find("ENDSEC/**/;")});
    EXPECT_EQ(found->offset, c.text.rfind(";\n", endsec) + 1);
  }
}

TEST(FrameInsertion, EntitiesAndTheirNumbers) {
  // #500 is the highest number in the text although the product ends at #13, so the new entities
  // must start at #501.
  const std::string text = step_file(product(10) + "#500=CARTESIAN_POINT('',(0.,0.,0.));\n");
  const auto found = scan(text, kAxesCycledAndShifted);
  ASSERT_TRUE(found);
  const auto numbers = entity_numbers(found->text);
  // 21 entities are written once, #501 to #521, and five more for each root, #522 to #526 here.
  // Two roots therefore give the 31 expected at the end of this test.
  ASSERT_EQ(numbers.size(), 26u);
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], 501 + i);
  EXPECT_TRUE(found->text.starts_with("\r\n/* Tessora coordinate frame */\r\n#501=CARTESIAN_POINT('',("
                                      "0.0000000000000000E0,0.0000000000000000E0,0.0000000000000000E0));\r\n"))
      << found->text;
  // #505 is the matrix's last column, its translation. #506 is the Z axis, from the third column
  // (1, 0, 0), and #507 the X axis, from the first column (0, 1, 0). Taking rows instead of
  // columns would swap in other directions, which this matrix makes visible.
  EXPECT_NE(found->text.find("#505=CARTESIAN_POINT('',(1.0500000000000000E1,-2.0000000000000000E1,"
                             "3.2500000000000000E0));\r\n#506=DIRECTION('',(1.0000000000000000E0,"
                             "0.0000000000000000E0,0.0000000000000000E0));\r\n#507=DIRECTION('',("
                             "0.0000000000000000E0,1.0000000000000000E0,0.0000000000000000E0));\r\n"
                             "#508=AXIS2_PLACEMENT_3D('',#505,#506,#507);\r\n"),
            std::string::npos)
      << found->text;
  EXPECT_NE(found->text.find("#516=PRODUCT('Coordinate frame','Coordinate frame','',(#514));\r\n"),
            std::string::npos);
  // The five entities of one root. #10 and #12 are the root's definition and representation, and
  // #508 holds the matrix, so the order of the references decides which product is the child and
  // which way the move goes.
  EXPECT_TRUE(found->text.ends_with(
      "#522=NEXT_ASSEMBLY_USAGE_OCCURRENCE('frame','','',#518,#10,$);\r\n"
      "#523=PRODUCT_DEFINITION_SHAPE('','',#522);\r\n"
      "#524=ITEM_DEFINED_TRANSFORMATION('','',#504,#508);\r\n"
      "#525=(REPRESENTATION_RELATIONSHIP('','',#12,#520) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#524) "
      "SHAPE_REPRESENTATION_RELATIONSHIP());\r\n"
      "#526=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#525,#523);\r\n"))
      << found->text;

  const auto two = scan(step_file(product(10) + product(20)));
  ASSERT_TRUE(two);
  EXPECT_EQ(entity_numbers(two->text).size(), 31u);
}

// A "#" without digits after it is skipped, digits end at the first other character, and 0 is
// accepted. 18446744073709551615 is the largest number that fits; one more is passed over whole,
// and the search goes on to #4.
TEST(FrameInsertion, NextReference) {
  struct Case {
    std::string_view text;
    std::vector<std::uint64_t> refs;
  };
  const std::vector<Case> cases = {
      {"('',#12,(#3,#45),$)", {12, 3, 45}},
      {"#a#7", {7}},
      {"x#", {}},
      {"#12abc,#0", {12, 0}},
      {"#18446744073709551615,#18446744073709551616,#4", {18446744073709551615u, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view rest = c.text;
    // next_reference moves the start of rest past what it has read, so repeated calls walk through
    // the text and the loop ends when no reference is left.
    std::vector<std::uint64_t> refs;
    while (auto next = next_reference(rest)) refs.push_back(*next);
    EXPECT_EQ(refs, c.refs);
  }
}

// A statement is read only in its first 64 KiB outside strings and comments: a reference
// beyond that is lost, while text inside a string takes no room at all.
TEST(FrameInsertion, StatementCap) {
  // The padding stands before #10 in the statement of #11. When the cap cuts #10 off, that shape
  // names no definition and the product is no longer found as a root.
  const auto shape_with_padding = [](std::size_t spaces, bool in_string) {
    const std::string pad = in_string ? "'" + std::string(spaces, ' ') + "'," : std::string(spaces, ' ');
    return step_file("#10=PRODUCT_DEFINITION('design','',#900,#901);\n#11=PRODUCT_DEFINITION_SHAPE(" + pad +
                     "#10);\n#12=SHAPE_REPRESENTATION('',(#902),#903);\n#13=SHAPE_DEFINITION_REPRESENTATION("
                     "#11,#12);\n");
  };
  // 64 KiB is 65536 characters, so 65000 spaces leave room for the reference and 70000 do not. The
  // 200000 spaces in a string are not counted.
  EXPECT_TRUE(scan(shape_with_padding(65000, false)));
  EXPECT_FALSE(scan(shape_with_padding(70000, false)));
  EXPECT_TRUE(scan(shape_with_padding(200000, true)));
}

// The text is read in chunks: a comment, a string and a statement split across the chunk
// boundaries give the same result as the text read at once or byte by byte.
TEST(FrameInsertion, ChunkBoundariesChangeNothing) {
  std::string data = product(10);
  for (std::size_t boundary : {262144u, 786432u}) {
    // Finds where data ends in the complete text and fills up to one byte before the boundary, so
    // "/" is the last byte before it and "*" the first one after. The long string then runs across
    // the next multiple of 262144. The subtraction is unsigned, so the text so far must be shorter
    // than the boundary.
    const std::size_t fill = boundary - 1 - std::string_view(step_file(data)).find("ENDSEC;\nEND");
    data += std::string(fill, ' ') + "/* a comment across the boundary; #11=X(#1); */\n'" +
            std::string(262144, 'x') + "';\n";
  }
  // The second product lies behind all the split comments and strings. It is found only if the
  // scanner has left each of them correctly.
  data += product(20);
  const std::string text = step_file(data);
  const auto whole = scan(text, kAxesCycledAndShifted);
  ASSERT_TRUE(whole);
  EXPECT_EQ(placed_roots(whole->text), (Roots{{10, 12}, {20, 22}}));

  // One byte per call splits each token at each possible place, so the scanner has to carry its
  // whole state from call to call.
  FrameScanner bytewise;
  for (char c : text) bytewise.feed({reinterpret_cast<const std::uint8_t*>(&c), 1});
  const auto by_byte = bytewise.finish(kAxesCycledAndShifted);
  ASSERT_TRUE(by_byte);
  EXPECT_EQ(by_byte->text, whole->text);
  EXPECT_EQ(by_byte->offset, whole->offset);

  auto file = platform::File::create_anonymous_temp();
  ASSERT_TRUE(file) << file.error().message();
  // The prefix holds a ";" of its own and is skipped by the start position passed below. The
  // offset returned counts from that start and not from the beginning of the file, which is why it
  // equals whole->offset.
  const std::string prefix = "garbage before the start;";
  const std::string contents = prefix + text;
  ASSERT_TRUE(file->write_all({reinterpret_cast<const std::byte*>(contents.data()), contents.size()}));
  auto read = add_coordinate_frame(std::move(*file), prefix.size(), kAxesCycledAndShifted);
  ASSERT_TRUE(read) << read.error().message();
  // The outer result tells whether reading worked, the inner optional whether the structure was
  // recognised.
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->text, whole->text);
  EXPECT_EQ((*read)->offset, whole->offset);
}

TEST(FrameInsertion, NonFiniteMatrixFailsBeforeReading) {
  // The first entry, one in the middle and the last, which is a translation, so a check that
  // covers just the rotation or stops early fails here.
  for (std::size_t i : {0u, 5u, 11u}) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
      FrameMatrix frame = kIdentity;
      frame[i] = bad;
      // The file is not even open: any read would fail with another text.
      auto result = add_coordinate_frame(platform::File(), 0, frame);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::Other);
      EXPECT_EQ(result.error().message(), "Invalid frame matrix");
    }
  }
  // The counterpart: with a valid matrix the same unopened file fails as well, so the message
  // above shows that the matrix was checked first.
  auto unreadable = add_coordinate_frame(platform::File(), 0, kIdentity);
  EXPECT_FALSE(unreadable);
}

// --- Real files, read back by Open CASCADE. ---

std::array<double, 6> framed_box(const std::array<double, 6>& box, const FrameMatrix& m) {
  // Starts inverted, with minima far above and maxima far below real coordinates, so the first
  // corner replaces them all.
  std::array<double, 6> out{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of corner choose the maximum or minimum of x, y and z. Corner 5 is binary
    // 101 and takes box[3], box[1] and box[5]. All eight are needed because a rotation can make
    // any corner the extreme one.
    const double p[3] = {box[corner & 1 ? 3 : 0], box[corner & 2 ? 4 : 1], box[corner & 4 ? 5 : 2]};
    for (int row = 0; row < 3; ++row) {
      // Row 0 of the cycled frame gives x' = z + 10.5, so z from 0 to 4 becomes x' from 10.5 to
      // 14.5.
      const double v = m[4 * row] * p[0] + m[4 * row + 1] * p[1] + m[4 * row + 2] * p[2] + m[4 * row + 3];
      out[row] = std::min(out[row], v);
      out[row + 3] = std::max(out[row + 3], v);
    }
  }
  return out;
}

std::string read_export_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (path.extension() != ".stpZ") return text;
  // gzip-compressed STEP.
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer in place of its own
  // format.
  inflateInit2(&z, 16 + MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  // Each pass offers the whole buffer again and appends the part that was filled. With truncated
  // input inflate stops making progress and returns an error status, which ends the loop.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  // A stream that did not reach its end gives an empty string instead of partial STEP text, and
  // the caller's check for empty text then fails the test.
  return status == Z_STREAM_END ? out : std::string();
}

std::vector<fs::path> step_samples() {
  std::vector<fs::path> files;
  const fs::path folder = fs::path(TESSORA_TESTDATA) / "step";
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception, and an
  // error while walking ends the loop with the files found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".step" || ext == ".STEP" || ext == ".stp" || ext == ".stpZ")) {
      files.push_back(it->path());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the order of the test cases stable
  // between runs.
  std::sort(files.begin(), files.end());
  return files;
}

class FrameOnRealFile : public testing::TestWithParam<std::string> {};

TEST_P(FrameOnRealFile, OneRootWithTheFrameApplied) {
  const fs::path path = fs::path(TESSORA_TESTDATA) / "step" / GetParam();
  // This also catches the placeholder name that sample_names() gives when there are no samples,
  // since no such file exists.
  if (!fs::exists(path)) GTEST_SKIP() << "sample file not found: " << path;
  if (kSanitized && fs::file_size(path) > kLargeFile) GTEST_SKIP() << "large sample skipped under sanitizers";
  const std::string text = read_export_text(path);
  ASSERT_FALSE(text.empty());
  // The frame only exchanges and shifts axes, so the quick enclosing bounds move exactly with it.
  const auto original = occt_step::read_outline(text, occt_step::Bounds::enclosing);
  ASSERT_TRUE(original.loaded) << original.failure;
  // The inserted frame has one component per root, so the single bound comparison below relies on
  // the original having exactly one.
  ASSERT_EQ(original.root_names.size(), 1u);

  const auto found = scan(text, kAxesCycledAndShifted);
  ASSERT_TRUE(found) << "structure not recognised";
  const auto framed = occt_step::read_outline(inserted(text, *found), occt_step::Bounds::enclosing);
  ASSERT_TRUE(framed.loaded) << framed.failure;
  // The former root is now a component of the frame, so the frame's product must be the only root
  // left.
  EXPECT_EQ(framed.root_names, std::vector<std::string>{"Coordinate frame"});
  const auto expected = framed_box(original.box, kAxesCycledAndShifted);
  // The diagonal of the original box scales the tolerance: a diagonal of 100 allows about 0.01 per
  // bound. The fixed 1e-6 keeps it above zero for very small parts.
  const double size = std::hypot(original.box[3] - original.box[0], original.box[4] - original.box[1],
                                 original.box[5] - original.box[2]);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(framed.box[i], expected[i], 1e-4 * size + 1e-6) << "bound " << i;
}

std::vector<std::string> sample_names() {
  std::vector<std::string> names;
  for (const auto& path : step_samples()) {
    // generic_string() writes forward slashes on each platform, so the parameters, and the test
    // names made from them, do not vary.
    names.push_back(path.lexically_relative(fs::path(TESSORA_TESTDATA) / "step").generic_string());
  }
  // An empty list would generate no test case; the placeholder gives one, which then reports
  // itself as skipped.
  if (names.empty()) names.push_back("(no sample files)");
  return names;
}

// The parameters are relative paths with slashes and dots, which GoogleTest does not accept in
// test names, so case_name turns each into the name used.
INSTANTIATE_TEST_SUITE_P(Samples, FrameOnRealFile, testing::ValuesIn(sample_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return xt::testing::case_name(info.param); });

}  // namespace
}  // namespace tessora::solidworks
