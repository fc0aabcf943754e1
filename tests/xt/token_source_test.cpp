// The primitive reads of part data in the three encodings, and field values by type letter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shared_helpers.hpp"
#include "transmit_writer.hpp"
#include "xt/token_source.hpp"

namespace tessora::xt {
namespace {

using testing::bytes_of;
using testing::error_of;

using testing::Form;
using testing::PartWriter;

// Packs each value as one 16-bit word in the requested byte order. The cast wraps negatives to
// two's complement, so -5 becomes 0xFFFB and is written FF FB big-endian or FB FF little-endian.
std::string words(std::initializer_list<int> values, bool little_endian) {
  std::string out;
  for (int v : values) {
    const auto u = static_cast<std::uint16_t>(v);
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// Shifts the bytes out of the 64-bit pattern instead of copying memory, so the test data comes out
// the same whatever the byte order of the machine running the tests.
std::string double_bytes(double v, bool little_endian) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (little_endian ? 8 * i : 8 * (7 - i))));
  return out;
}

// A positive first word w stands alone and means w - 1. A negative first word says a second word
// follows, and the value is then second * 32767 + |first| - 1.
TEST(TokenSource, BinaryIndexWords) {
  struct Case {
    std::initializer_list<int> words;
    std::int64_t value;
  };
  // {-5, 2} gives 2 * 32767 + 5 - 1 = 65538, and {-1, 1} gives 32767, the first value too large
  // for one word. In {2, 9} the first word is positive, so the 9 must stay unread.
  const Case cases[] = {{{1}, 0}, {{32767}, 32766}, {{-1, 1}, 32767}, {{-5, 2}, 2 * 32767 + 4}, {{2, 9}, 1}};
  for (const bool le : {false, true}) {
    for (const auto& c : cases) {
      const std::string data = words(c.words, le);
      TokenSource source(bytes_of(data), le ? TokenMode::LittleEndian : TokenMode::BigEndian);
      auto value = source.read_index();
      ASSERT_TRUE(value) << error_of(value);
      EXPECT_EQ(*value, c.value);
    }
    // Null is written as 1: a bare zero means the reader has lost its place.
    const std::string zero = "xx" + words({0}, le);
    // The last argument is the position where reading starts. The two filler bytes are skipped,
    // and the message must count from the start of the data, hence byte 2.
    TokenSource source(bytes_of(zero), le ? TokenMode::LittleEndian : TokenMode::BigEndian, 2);
    EXPECT_EQ(error_of(source.read_index()), "a pointer at byte 2 is 0, which no writer emits");
    // -3 calls for a second word, but only one byte is left, so the read must fail and not return
    // a value made from half a word.
    const std::string half = words({-3}, le) + "x";
    TokenSource cut(bytes_of(half), le ? TokenMode::LittleEndian : TokenMode::BigEndian);
    EXPECT_EQ(error_of(cut.read_index()), "the data ends inside a binary value");
  }
}

TEST(TokenSource, TextIntegers) {
  struct Case {
    const char* data;
    std::optional<std::int64_t> value;
    const char* error;
    // Counts the space that ends a token, so the next read starts on fresh data. Rows with an
    // error put 0 here, and it is not checked for them.
    std::size_t position_after;
  };
  // -32764 means unset in text as it does in binary. A '?' is complete in itself: the read stops
  // right after it, at position 1, without looking for a space. A number may end with the data, as
  // "7" does, but a number token must parse as a whole, so "12a" is refused and not read as 12. A
  // tab does not separate tokens.
  const Case cases[] = {
      {"-32764 ", std::nullopt, nullptr, 7},
      {"+7 ", 7, nullptr, 3},
      {"7", 7, nullptr, 1},
      {"-9223372036854775808 ", INT64_MIN, nullptr, 21},
      {"?5 ", std::nullopt, nullptr, 1},
      {"- ", {}, "expected an integer at byte 0, read -", 0},
      {"+ ", {}, "expected an integer at byte 0, read +", 0},
      {"9223372036854775808 ", {}, "expected an integer at byte 0, read 9223372036854775808", 0},
      {"12a ", {}, "expected an integer at byte 0, read 12a", 0},
      {"1\t2 ", {}, "expected an integer at byte 0, read 1\\x092", 0},  // the token quoted with escapes
      {" 5", {}, "an empty token at byte 0", 0},
      {"", {}, "the data ends before the terminator", 0},
  };
  for (const auto& c : cases) {
    const std::string data = c.data;
    TokenSource source(bytes_of(data), TokenMode::Text);
    auto value = source.read_integer_token();
    if (c.error) {
      EXPECT_EQ(error_of(value), c.error) << c.data;
      continue;
    }
    ASSERT_TRUE(value) << c.data << ": " << error_of(value);
    EXPECT_EQ(*value, c.value) << c.data;
    EXPECT_EQ(source.position(), c.position_after) << c.data;
  }
  // Exactly one space ends a token. After "1 " the reader stands at byte 2 on the second space,
  // which makes an empty token; runs of spaces are not skipped.
  const std::string twice = "1  2";
  TokenSource source(bytes_of(twice), TokenMode::Text);
  ASSERT_TRUE(source.read_integer_token());
  EXPECT_EQ(error_of(source.read_integer_token()), "an empty token at byte 2");
  const std::string question = "?5 ";
  TokenSource q(bytes_of(question), TokenMode::Text);
  ASSERT_TRUE(q.read_integer_token());
  // The outer dereference opens the result and the inner one the optional value. Getting 5 here
  // shows that the '?' before it took one byte only.
  EXPECT_EQ(**q.read_integer_token(), 5);
  // 0xC3 opens a two-byte UTF-8 sequence, and a space cannot continue it, so the token is refused
  // as non-text before it is judged as a number.
  const std::string broken = "\xC3 ";
  TokenSource b(bytes_of(broken), TokenMode::Text);
  EXPECT_EQ(error_of(b.read_integer_token()), "a non-text token at byte 0");
}

TEST(TokenSource, TextReals) {
  struct Case {
    const char* data;
    std::optional<double> value;
    const char* error;
  };
  // Underflow and overflow are treated differently: 1e-400 is read as 0, while 1e400 is refused as
  // non-finite, like a spelled-out infinity or NaN. Digits may be missing on one side of the point
  // but not on both, and hexadecimal notation is not accepted.
  const Case cases[] = {
      {"1e3 ", 1000.0, nullptr},       {".5 ", 0.5, nullptr},
      {"5. ", 5.0, nullptr},           {"-.0828 ", -0.0828, nullptr},
      {"+2.5E-1 ", 0.25, nullptr},     {"-3.14158e13 ", std::nullopt, nullptr},
      {"? ", std::nullopt, nullptr},   {"1e-400 ", 0.0, nullptr},
      {"inf ", {}, "a non-finite real at byte 0"},
      {"NaN ", {}, "a non-finite real at byte 0"},
      {"-Infinity ", {}, "a non-finite real at byte 0"},
      {"1e400 ", {}, "a non-finite real at byte 0"},
      {"1e ", {}, "expected a real at byte 0, read 1e"},
      {". ", {}, "expected a real at byte 0, read ."},
      {"+-1 ", {}, "expected a real at byte 0, read +-1"},
      {"nan(1) ", {}, "expected a real at byte 0, read nan(1)"},
      {"0x10 ", {}, "expected a real at byte 0, read 0x10"},
  };
  for (const auto& c : cases) {
    const std::string data = c.data;
    TokenSource source(bytes_of(data), TokenMode::Text);
    auto value = source.read_real_token();
    if (c.error) {
      EXPECT_EQ(error_of(value), c.error) << c.data;
      continue;
    }
    ASSERT_TRUE(value) << c.data << ": " << error_of(value);
    EXPECT_EQ(*value, c.value) << c.data;
  }
}

// The length in front counts decoded characters, not bytes in the file, so the position after a
// string with escapes can lie further on than the length suggests.
TEST(TokenSource, TextStrings) {
  struct Case {
    std::string data;
    std::string value;
    const char* error;
    std::size_t position_after;
  };
  // A backslash and a digit from 1 to 9 stand for that many spaces: "\3ab" fills length 5 from
  // four bytes, ending at 2 + 4 = 6. A run longer than the string is cut, so \9 under length 2
  // yields two spaces. \0 is a NUL byte, and an unknown escape such as \q keeps both its
  // characters. "4 ab" has too few bytes left for its length, while "4 ab\1" has four bytes that
  // decode to only three characters, hence the different messages.
  const Case cases[] = {
      {"5 \\3abXYZ", "   ab", nullptr, 6},
      {"2 \\9X", "  ", nullptr, 4},
      {"3 a\\nb", "a\nb", nullptr, 6},
      {"4 \\0\\\\\\rZ", std::string("\0\\\rZ", 4), nullptr, 9},
      {"2 \\q", "\\q", nullptr, 4},
      {"0 rest", "", nullptr, 2},
      {"3 ab\\", "", "the data ends inside a string escape", 0},
      {"4 ab\\1", "", "the data ends inside a string", 0},
      {"4 ab", "", "string length 4 runs past the end of the data", 0},
      {"-1 ", "", "string length -1 is negative", 0},
      {"? ", "", "a string length is unset", 0},
  };
  for (const auto& c : cases) {
    const std::string& data = c.data;
    TokenSource source(bytes_of(data), TokenMode::Text);
    auto value = source.read_string();
    if (c.error) {
      EXPECT_EQ(error_of(value), c.error) << c.data;
      continue;
    }
    ASSERT_TRUE(value) << c.data << ": " << error_of(value);
    EXPECT_EQ(*value, c.value) << c.data;
    EXPECT_EQ(source.position(), c.position_after) << c.data;
  }
}

TEST(TokenSource, BinaryStringsAndHeaderStrings) {
  for (const bool le : {false, true}) {
    const TokenMode mode = le ? TokenMode::LittleEndian : TokenMode::BigEndian;
    // The literals are split because a hex escape takes every hex digit after it, and would
    // swallow the 'a' or 'b' that follows.
    const std::string data = std::string("\x03" "a\xFF" "b", 4);
    TokenSource source(bytes_of(data), mode);
    // A byte that is not valid UTF-8 is replaced by U+FFFD, three bytes in UTF-8, so the result is
    // longer than the stored length of 3.
    EXPECT_EQ(*source.read_string(), "a\xEF\xBF\xBD" "b");
    const std::string short_string("\x05" "ab", 3);
    TokenSource cut(bytes_of(short_string), mode);
    EXPECT_EQ(error_of(cut.read_string()), "string length 5 runs past the end of the data");
    TokenSource empty(bytes_of(std::string()), mode);
    EXPECT_EQ(error_of(empty.read_string()), "the data ends inside a byte");

    const std::string two = words({3}, le) + "SCH";
    TokenSource h2(bytes_of(two), mode);
    EXPECT_EQ(*h2.read_header_string(2), "SCH");
    std::string four = words({0, 3}, le);
    // words() orders the bytes within each word but leaves the high word first. A little-endian
    // 32-bit length needs the low word first, so the halves are exchanged: 00 00 03 00 becomes 03
    // 00 00 00.
    if (le) std::swap(four[0], four[2]), std::swap(four[1], four[3]);
    four += "SCH";
    TokenSource h4(bytes_of(four), mode);
    EXPECT_EQ(*h4.read_header_string(4), "SCH");
    // The 16-bit length is signed: 0xFFFE is read as -2 and refused, not taken as 65534.
    const std::string negative = words({-2}, le);
    TokenSource n(bytes_of(negative), mode);
    EXPECT_EQ(error_of(n.read_header_string(2)), "a header string length -2 is negative");
    const std::string past = words({9}, le) + "ab";
    TokenSource p(bytes_of(past), mode);
    EXPECT_EQ(error_of(p.read_header_string(2)), "a header string runs past the end of the data");
    const std::string one("\x01", 1);
    TokenSource o(bytes_of(one), mode);
    EXPECT_EQ(error_of(o.read_header_string(2)), "the data ends inside a binary value");
  }
  const std::string text = "3 SCH";
  TokenSource t(bytes_of(text), TokenMode::Text);
  // The width applies to binary only. In text the length is an ordinary token, so asking for four
  // bytes still reads "3 " and then the body.
  EXPECT_EQ(*t.read_header_string(4), "SCH");
}

TEST(FieldValues, BinaryByLetter) {
  const std::string unset_marker = double_bytes(UNSET_REAL, false);
  struct Case {
    char letter;
    std::string data;
    FieldValue value;
  };
  // The unset integer -32764 is FF FF 80 04 in four bytes and 80 04 in two. The byte under 'u' is
  // unsigned, so C8 is 200, and 'p' uses the index coding, where the word 1 means 0. One unset
  // component makes a whole vector unset, while an interval keeps its two ends apart. Strings
  // holding zero bytes are given with their length, since a plain literal would stop at the first
  // one.
  const Case cases[] = {
      {'d', std::string("\xFF\xFF\x80\x04", 4), FieldValue::integer(std::nullopt)},
      {'t', std::string("\x00\x00\x01\x00", 4), FieldValue::integer(256)},
      {'n', std::string("\xFF\xFE", 2), FieldValue::integer(-2)},
      {'w', std::string("\x80\x04", 2), FieldValue::integer(std::nullopt)},
      {'u', std::string("\xC8", 1), FieldValue::integer(200)},
      {'p', std::string("\x00\x01", 2), FieldValue::integer(0)},
      {'f', double_bytes(0.5, false), FieldValue::real(0.5)},
      {'f', unset_marker, FieldValue::real(std::nullopt)},
      {'v', double_bytes(1, false) + unset_marker + double_bytes(3, false), FieldValue::vector(std::nullopt)},
      {'h', double_bytes(1, false) + double_bytes(2, false) + double_bytes(3, false), FieldValue::vector(Triple{1, 2, 3})},
      {'i', unset_marker + double_bytes(4, false), FieldValue::interval(std::nullopt, 4.0)},
      {'c', "+", FieldValue::character('+')},
      {'l', std::string("\x01", 1), FieldValue::character('T')},
      {'l', std::string("\x00", 1), FieldValue::character('F')},
  };
  for (const auto& c : cases) {
    TokenSource source(bytes_of(c.data), TokenMode::BigEndian);
    auto value = read_field_value(source, {"f", c.letter});
    ASSERT_TRUE(value) << c.letter << ": " << error_of(value);
    EXPECT_EQ(*value, c.value) << c.letter << " " << value->debug_text();
    // Every byte must be used even when the value is unset: a vector with one unset component
    // still takes its 24 bytes, or the next field would be read from the wrong place.
    EXPECT_EQ(source.position(), c.data.size()) << c.letter;
  }
  // A box is six reals, each unset on its own, unlike a vector: the marker in place 2 must leave
  // its neighbours as they are.
  std::string box;
  for (int i = 0; i < 6; ++i) box += i == 2 ? unset_marker : double_bytes(i, false);
  TokenSource b(bytes_of(box), TokenMode::BigEndian);
  const auto boxed = read_field_value(b, {"b", 'b'})->as_box();
  EXPECT_EQ(boxed[1], 1.0);
  EXPECT_FALSE(boxed[2]);
  EXPECT_EQ(boxed[5], 5.0);
}

TEST(FieldValues, BinaryFailures) {
  const std::string infinity = double_bytes(1, true) + double_bytes(HUGE_VAL, true);
  struct Case {
    char letter;
    std::string data;
    const char* error;
  };
  // A bad real is reported at its own offset, not the field's, so an infinite second component of
  // a vector is at byte 8. One real is too short for an interval, which needs 16 bytes. 'X' is
  // refused although there are bytes to read, because its width is unknown and the reader could
  // not tell where the next field starts.
  const Case cases[] = {
      {'l', std::string("\x02", 1), "a logical byte 2, expected 0 or 1"},
      {'v', infinity + double_bytes(0, true), "a non-finite real at byte 8"},
      {'f', double_bytes(std::nan(""), true), "a non-finite real at byte 0"},
      {'d', "abc", "the data ends inside a binary value"},
      {'n', "a", "the data ends inside a binary value"},
      {'f', "abcdefg", "the data ends inside a binary value"},
      {'p', "a", "the data ends inside a binary value"},
      {'i', double_bytes(1, true), "the data ends inside a binary value"},
      {'u', "", "the data ends inside a byte field"},
      {'c', "", "the data ends inside a character field"},
      {'l', "", "the data ends inside a logical field"},
      {'X', "abcd", "the base schema layout of this field is not known (it is deleted in every schema seen)"},
  };
  for (const auto& c : cases) {
    TokenSource source(bytes_of(c.data), TokenMode::LittleEndian);
    EXPECT_EQ(error_of(read_field_value(source, {"f", c.letter})), c.error) << c.letter;
  }
}

TEST(FieldValues, TextByLetter) {
  struct Case {
    char letter;
    const char* data;
    FieldValue value;
    std::size_t position_after;
  };
  // A '?' in first place stands for the whole vector, interval or box and ends it there. Later on
  // it stands for one component only: "1 ?3 " is read through to position 5, and the vector is
  // unset because of the gap. Characters and logicals take one byte with no token or space around
  // it, so "V16 " stops after the V, and a text logical may be any character where binary insists
  // on 0 or 1.
  const Case cases[] = {
      {'d', "? ", FieldValue::integer(std::nullopt), 1},
      {'p', "?", FieldValue::integer(std::nullopt), 1},
      {'u', "255 ", FieldValue::integer(255), 4},
      {'v', "?1 ", FieldValue::vector(std::nullopt), 1},
      {'v', "1 ?3 ", FieldValue::vector(std::nullopt), 5},
      {'h', "1 2 3 ", FieldValue::vector(Triple{1, 2, 3}), 6},
      {'i', "?", FieldValue::interval(std::nullopt, std::nullopt), 1},
      {'i', "2 ?", FieldValue::interval(2.0, std::nullopt), 3},
      {'b', "?", FieldValue::box({}), 1},
      {'c', "V16 ", FieldValue::character('V'), 1},
      {'l', "x", FieldValue::character('x'), 1},
      {'f', "-3.14158e13 ", FieldValue::real(std::nullopt), 12},
  };
  for (const auto& c : cases) {
    const std::string data = c.data;
    TokenSource source(bytes_of(data), TokenMode::Text);
    auto value = read_field_value(source, {"f", c.letter});
    ASSERT_TRUE(value) << c.letter << " " << c.data << ": " << error_of(value);
    EXPECT_EQ(*value, c.value) << c.letter << " " << c.data << " " << value->debug_text();
    EXPECT_EQ(source.position(), c.position_after) << c.letter << " " << c.data;
  }
  TokenSource empty(bytes_of(std::string()), TokenMode::Text);
  // In text a logical is read as a plain character, so the message names a character field; binary
  // names a logical field.
  EXPECT_EQ(error_of(read_field_value(empty, {"f", 'l'})), "the data ends inside a character field");
  const std::string x = "1 2 ";
  TokenSource deleted(bytes_of(x), TokenMode::Text);
  EXPECT_EQ(error_of(read_field_value(deleted, {"f", 'X'})),
            "the base schema layout of this field is not known (it is deleted in every schema seen)");
}

// The writer and the reader agree on every letter in every form.
TEST(FieldValues, WriterRoundTrip) {
  // The values are picked to need the harder encodings: -70000 does not fit in 16 bits, and 40000
  // exceeds 32766 and so takes two index words in binary, -7234 and 1, as 32767 + 7234 - 1 =
  // 40000.
  const std::pair<char, FieldValue> values[] = {
      {'d', FieldValue::integer(-70000)},       {'n', FieldValue::integer(-2)},
      {'u', FieldValue::integer(7)},            {'p', FieldValue::integer(40000)},
      {'p', FieldValue::integer(0)},            {'f', FieldValue::real(-1e-300)},
      {'f', FieldValue::real(std::nullopt)},    {'v', FieldValue::vector(Triple{0.1, -2, 3e10})},
      {'v', FieldValue::vector(std::nullopt)},  {'i', FieldValue::interval(1, std::nullopt)},
      {'c', FieldValue::character('-')},        {'l', FieldValue::character('T')},
  };
  for (const Form form : testing::kAllForms) {
    PartWriter w(form);
    // All values go into one buffer back to back, so a width on which writer and reader disagree
    // also upsets the values after it.
    for (const auto& [letter, value] : values) w.field_value(letter, value);
    const std::string data = w.bytes();
    // Neutral binary is the big-endian form, so each form the writer knows has exactly one
    // matching read mode.
    TokenSource source(bytes_of(data), form == Form::Text ? TokenMode::Text
                                       : form == Form::Neutral ? TokenMode::BigEndian
                                                               : TokenMode::LittleEndian);
    for (const auto& [letter, value] : values) {
      auto read = read_field_value(source, {"f", letter});
      ASSERT_TRUE(read) << testing::form_name(form) << " " << letter << ": " << error_of(read);
      EXPECT_EQ(*read, value) << testing::form_name(form) << " " << letter << " " << read->debug_text();
    }
    // Catches surplus bytes after the last value, which the comparisons above would not notice.
    EXPECT_EQ(source.remaining(), 0u);
  }
}

}  // namespace
}  // namespace tessora::xt
