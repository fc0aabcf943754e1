#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(Text, LossyUtf8ReplacesMaximalSubparts) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one replacement, the byte after it stays.
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      // Surrogates and overlong forms: the lead byte alone is replaced, then each stray byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The file name that read three ways before: "a\uFFFDx" everywhere now.
      {"a\xE2\x82x.sldprt", "a\xEF\xBF\xBDx.sldprt"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xE2\x82\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},  // a new lead byte ends the broken sequence
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // stray continuation bytes: one each
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out) << ::testing::PrintToString(in);
    EXPECT_EQ(is_valid_utf8(in), in == out) << ::testing::PrintToString(in);
  }
}

TEST(Text, DecodeGivesCodePointsAndLengths) {
  EXPECT_EQ(decode_utf8("A").code_point, U'A');
  const Utf8Char hangul = decode_utf8("\xEB\xAA\xA8x");
  EXPECT_TRUE(hangul.valid);
  EXPECT_EQ(hangul.code_point, U'\uBAA8');
  EXPECT_EQ(hangul.length, 3u);
  const Utf8Char broken = decode_utf8("\xF0\x9F\x98x");
  EXPECT_FALSE(broken.valid);
  EXPECT_EQ(broken.length, 3u);
}

TEST(Text, Utf16AndWhitespace) {
  const char16_t pair[] = {0xD83D, 0xDE00, u'a'};
  EXPECT_EQ(utf16_to_utf8(pair), "\xF0\x9F\x98\x80" "a");
  const char16_t lone[] = {0xDC00};
  EXPECT_EQ(utf16_to_utf8(lone), std::nullopt);
  EXPECT_EQ(utf8_to_utf16("a\xEB\xB3\xB8\xF0\x9F\x98\x80\xC3\xA9"), u"a\uBCF8\U0001F600\u00E9");
  EXPECT_EQ(utf8_to_utf16("x\xFF\xE2\x82y"), u"x\uFFFD\uFFFDy") << "bad bytes as in to_valid_utf8";
  EXPECT_EQ(utf8_to_utf16(""), u"");
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 x y\t\xC2\xA0"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"), "\xE2\x80\x8B") << "a zero-width space is not white space";
  EXPECT_EQ(trim_unicode_whitespace(" \n "), "");
  EXPECT_EQ(trim_unicode_whitespace(" \xFF \xE3\x80"), "\xFF \xE3\x80") << "bad bytes are no white space";
}

TEST(Text, AsciiCaseFolding) {
  EXPECT_TRUE(ascii_equal_ignoring_case("GZip", "gzip"));
  EXPECT_FALSE(ascii_equal_ignoring_case("gzip ", "gzip"));
  EXPECT_FALSE(ascii_equal_ignoring_case("\xC3\x89", "\xC3\xA9")) << "only ASCII letters fold";
  EXPECT_EQ(ascii_lowercase("Content-Type \xC3\x89@Z["), "content-type \xC3\x89@z[");
}

TEST(Text, QuotedCharacters) {
  EXPECT_EQ(optional_char_text('Q'), "Some('Q')");
  EXPECT_EQ(optional_char_text(std::nullopt), "None");
  EXPECT_EQ(quoted_char('\n'), "'\\n'");
  EXPECT_EQ(quoted_char('\''), "'\\''");
  EXPECT_EQ(quoted_char('"'), "'\"'");
  EXPECT_EQ(quoted_char(0x7F), "'\\u{7f}'");
  EXPECT_EQ(quoted_char(0), "'\\0'");
  EXPECT_EQ(quoted_char(0xE9), "'\xC3\xA9'");
}

TEST(Text, QuotedFileText) {
  const std::string sixty_four(64, 'a');
  const std::string hangul_64 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "\xEB\xAA\xA8";  // 모
    return text;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"Boss.-Extru.5", "Boss.-Extru.5"},
      {"C:\\parts\\a 'b' \"c\"", "C:\\parts\\a 'b' \"c\""},
      {"\xEB\xAA\xB8\xED\x86\xB5 2 \xC3\xA9", "\xEB\xAA\xB8\xED\x86\xB5 2 \xC3\xA9"},
      {"", ""},
      // The name of the damaged part that reached the page: NUL, SOH and ENQ among letters.
      {std::string("map\0R\0\1A\5child", 14), "map\\x00R\\x00\\x01A\\x05child"},
      {"a\tb\nc\rd\x1B[0m", "a\\x09b\\x0ac\\x0dd\\x1b[0m"},
      {"del\x7F", "del\\x7f"},
      {"c1\xC2\x85", "c1\\u{85}"},
      // Bytes that are not UTF-8, one escape a byte; a character after them stands.
      {"a\xFF" "b", "a\\xffb"},
      {"\xE2\x82" "A", "\\xe2\\x82A"},
      {"\xC0\x80", "\\xc0\\x80"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Cut after 64 characters: an escape is one of them, a Korean syllable is one, not three.
      {sixty_four, sixty_four},
      {sixty_four + "b", sixty_four + "\xE2\x80\xA6"},
      {std::string(70, '\0'), [] {
         std::string text;
         for (int i = 0; i < 64; ++i) text += "\\x00";
         return text + "\xE2\x80\xA6";
       }()},
      {hangul_64, hangul_64},
      {hangul_64 + "\xEB\xAA\xA8", hangul_64 + "\xE2\x80\xA6"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(quoted_file_text(in), out) << ::testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace tessora
