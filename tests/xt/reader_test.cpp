// The framing of transmit files: forms, prefixes, text headers and the joining of text lines.
#include <gtest/gtest.h>

#include "shared_helpers.hpp"
#include "transmit_writer.hpp"
#include "xt/reader.hpp"

namespace tessora::xt {
namespace {

using namespace testing;

// Takes a view with its own length, so zero bytes inside the input survive. A plain char pointer
// would end at the first one.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A small file: one POINT and one LINE.
TransmitSpec small_spec(Form form) {
  TransmitSpec spec;
  spec.form = form;
  // Index 40000 is above 32767, the largest signed 16-bit number, so the second node also tries an
  // index that does not fit such a word. Its '-' sense differs from the '+' the writer puts in for
  // an unset char field.
  spec.nodes = {
      {29, 3, {{"pvec", vec(0.001, 0.002, -0.5)}, {"node_id", integer(7)}}},
      {30, 40000, {{"pvec", vec(0, 0, 0)}, {"direction", vec(0, 0, 2)}, {"sense", character('-')}}},
  };
  return spec;
}

TEST(Framing, EveryFormReadsTheSameNodes) {
  for (const Form form : kAllForms) {
    // A text header may stand before any of the forms, so each form is read both with and without
    // one.
    for (const bool header : {false, true}) {
      TransmitSpec spec = small_spec(form);
      if (header) spec.text_header = standard_text_header();
      auto file = parse_transmit_file(write_transmit(spec));
      ASSERT_TRUE(file) << form_name(form) << ": " << file.error().message();
      EXPECT_EQ(file->schema_name, spec.schema_name);
      EXPECT_EQ(file->header_string, spec.header_string);
      EXPECT_TRUE(file->partition);
      ASSERT_EQ(file->nodes.size(), 2u);
      EXPECT_EQ(file->nodes[1].index, 40000u);
      EXPECT_EQ(file->nodes[1].type_name(), "LINE");
      EXPECT_EQ(field_vector(file->nodes[0], "pvec"), (Triple{0.001, 0.002, -0.5}));
      EXPECT_EQ(field_char(file->nodes[1], "sense"), '-');
      EXPECT_EQ(file->header_fields.size(), header ? 6u : 0u) << form_name(form);
    }
  }
}

TEST(Framing, Prefixes) {
  // One neutral body goes behind every prefix. The prefixes that read therefore all announce data
  // laid out in the same way.
  const std::string data = write_part_data(small_spec(Form::Neutral));
  struct Case {
    // These strings hold zero bytes, so each is built with an explicit length, which has to be
    // kept in step with the literal.
    std::string prefix;
    const char* error;  // null: reads
  };
  // In the seven-byte prefixes the last two bytes choose the reals and the characters separately:
  // 1 1 is refused for both, 0 1 for EBCDIC alone and 1 0 for VAX reals alone.
  const Case cases[] = {
      {std::string("PS\0\0", 4), nullptr},
      {std::string("PS\0\1\0\0\0", 7), nullptr},
      {std::string("PS\0\1\2\0\0", 7), nullptr},
      {std::string("PS\0\1\1\1\1", 7),
       "this typed binary Parasolid file was written with VAX D-float reals and EBCDIC characters; only IEEE reals "
       "and ASCII characters are read"},
      {std::string("PS\0\1\1\0\1", 7),
       "this typed binary Parasolid file was written with IEEE reals and EBCDIC characters; only IEEE reals and "
       "ASCII characters are read"},
      {std::string("PS\0\1\0\1\0", 7),
       "this typed binary Parasolid file was written with VAX D-float reals and ASCII characters; only IEEE reals "
       "and ASCII characters are read"},
      {std::string("PS\0\2", 4), "this binary Parasolid file has an unknown flag sequence after 'PS'"},
      {std::string("PS\1\0", 4), "this binary Parasolid file has an unknown flag sequence after 'PS'"},
      {"B", "this is a bare binary Parasolid file, written in its machine's own format with no description of that "
            "machine; only neutral and typed binary are read"},
  };
  for (const auto& c : cases) {
    // White space and line ends before the prefix are skipped.
    const std::string input = " \r\n" + c.prefix + data;
    if (c.error) {
      EXPECT_EQ(parse_error(bytes(input)), c.error) << printable(bytes(c.prefix));
    } else {
      EXPECT_EQ(parse_error(bytes(input)), "(parsed)") << printable(bytes(c.prefix));
    }
  }
  // Too short for any flag sequence.
  for (const std::string& input : {std::string("PS", 2), std::string("PS\0", 3), std::string("PS\0\1\1\0", 6)}) {
    // Six bytes of a seven-byte prefix count as an unknown sequence, not as data that ends early.
    EXPECT_EQ(parse_error(bytes(input)), "this binary Parasolid file has an unknown flag sequence after 'PS'");
  }
  // Here the four-byte prefix is complete, so the failure moves on to the first value after it.
  EXPECT_EQ(parse_error(bytes(std::string("PS\0\0", 4))), "the data ends inside a binary value");
}

TEST(Framing, TextFailures) {
  const std::string binary_file = "this is a binary Parasolid file (.x_b); read its bytes, not its text";
  struct Case {
    std::string input;
    std::string error;
  };
  // Blank input reports the same as empty input, because the white space is skipped before the
  // first character is looked at. That character is shown escaped where it is a control character
  // or a quote.
  const Case cases[] = {
      {" \t\r\n ", "not a Parasolid text transmit file: the part data starts with None, expected 'T'"},
      {"", "not a Parasolid text transmit file: the part data starts with None, expected 'T'"},
      {"Q1 2", "not a Parasolid text transmit file: the part data starts with Some('Q'), expected 'T'"},
      {"\x01", "not a Parasolid text transmit file: the part data starts with Some('\\u{1}'), expected 'T'"},
      {"'", "not a Parasolid text transmit file: the part data starts with Some('\\''), expected 'T'"},
      // A header without its banner line: the whole input is text, and the marker is found.
      {"**PART1;\n**END_OF_HEADER\nPS\0\0rest", binary_file},
      {"**END_OF_HEADER\n  P", binary_file},
      {"**END_OF_HEADER\nBx", binary_file},
      {"**END_OF_HEADER", "not a Parasolid text transmit file: the part data starts with None, expected 'T'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(bytes(c.input)), c.error) << printable(bytes(c.input));
}

TEST(Framing, TextLinesJoin) {
  const std::vector<std::uint8_t> file = write_transmit(small_spec(Form::Text));
  std::string text(file.begin(), file.end());
  // With a single line end at the very end nothing would be joined, and the comparison below would
  // prove nothing.
  ASSERT_NE(text.find('\n'), text.size() - 1) << "the fixture spans several lines";
  // CR LF line ends read exactly as LF.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = parse_transmit_file(file);
  auto b = parse_transmit_file(bytes(crlf));
  ASSERT_TRUE(a && b);
  // Compares the values of a node, not just success, since a stray CR could also change a token
  // without making it unreadable.
  EXPECT_EQ(a->nodes[0].values, b->nodes[0].values);
  // A space that ends a line is lost, so a token runs on into the next line; leading spaces stay.
  // Positions count bytes of the joined text.
  EXPECT_EQ(parse_error(bytes("T2 ab7 S_13006\n0 \n9x")), "expected an integer at byte 14, read 09x");
  // Joined, the text has 'T' at 0, "2 ab" at 1, "7 S_13006" at 5 and the 0 at 14. The leading
  // space lands at 15 and keeps 9x apart at 16; in the line above the space is dropped and 0 and
  // 9x merge into 09x at 14.
  EXPECT_EQ(parse_error(bytes("T2 ab7 S_13006\n0\n 9x")), "expected an integer at byte 16, read 9x");
}

TEST(TextHeader, Pairs) {
  const std::string header =
      "**ABCDEFGHIJKLMNOPQRSTUVWXYZabc\n**PARASOLID !\"#\n**PART1;MC=x86;\r\r\n"
      "APPL=a^-b^^c^nd^;\nNOTE = x^qy ;\n  ; ;novalue;\n**PART3;\n**PART2;KEY= v = w;\n"
      "**END_OF_HEADER****\nT";
  const TextHeader parsed = parse_text_header(header);
  // In a value ^- gives a space, ^^ a caret and ^n a line end, while an unknown pair such as ^q
  // and a caret before the semicolon stay as written. Names lose the spaces around them; values
  // keep leading spaces and lose trailing ones. The first '=' splits, so KEY holds " v = w", and
  // pieces without '=' are dropped.
  const HeaderFields expected = {
      {"MC", "x86"}, {"APPL", "a b^c\nd^"}, {"NOTE", " x^qy"}, {"KEY", " v = w"}};
  EXPECT_EQ(parsed.fields, expected);
  // The part starts after the marker, its extra asterisks and the line end, which leaves just the
  // 'T'. Without a marker the start is 0 and the whole input is part data.
  EXPECT_EQ(parsed.part_start, header.size() - 1);
  EXPECT_EQ(parse_text_header("no marker").part_start, 0u);
  EXPECT_TRUE(parse_text_header("no marker").fields.empty());
  // "A=1;" is 4 bytes and the marker 15, so the part starts at 19, the end of the input.
  EXPECT_EQ(parse_text_header("A=1;**END_OF_HEADER").part_start, 19u);
  EXPECT_EQ(parse_text_header("**PART3\n**END_OF_HEADER\n").fields.size(), 0u);
}

TEST(TextHeader, BinaryFilesKeepTheirHeader) {
  TransmitSpec spec = small_spec(Form::TypedLittleEndian);
  spec.text_header = standard_text_header();
  auto file = parse_transmit_file(write_transmit(spec));
  ASSERT_TRUE(file) << file.error().message();
  // The fields stay a list in file order, so front and back are the first and the last pair of the
  // header.
  EXPECT_EQ(file->header_fields.front(), (std::pair<std::string, std::string>{"MC", "x86"}));
  EXPECT_EQ(file->header_fields.back(), (std::pair<std::string, std::string>{"USFLD_SIZE", "0"}));
}

}  // namespace
}  // namespace tessora::xt
