#include "host/compact.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using tessora::host::StepCompactor;

namespace {

std::string compact(const std::string& text, const std::vector<std::size_t>& cuts = {},
                    bool* complete = nullptr) {
  StepCompactor c;
  std::vector<std::uint8_t> out;
  std::size_t from = 0;
  auto feed_until = [&](std::size_t to) {
    c.feed({reinterpret_cast<const std::uint8_t*>(text.data()) + from, to - from}, out);
    from = to;
  };
  for (auto cut : cuts) feed_until(cut);
  feed_until(text.size());
  if (complete) *complete = c.is_complete();
  EXPECT_LE(out.size(), 2 * text.size());
  return std::string(out.begin(), out.end());
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
  bool complete = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty", "", ""},
      {"only whitespace", " \t\r\n\v\f  ", ""},
      {"entity with blanks and CRLF", "#1 = CARTESIAN_POINT ( '' , ( 0. , 1. ) ) ;\r\n",
       "#1=CARTESIAN_POINT('',(0.,1.));\n"},
      {"doubled quote kept", "#2=PRODUCT('it''s' , 'a') ;", "#2=PRODUCT('it''s','a');\n"},
      {"two strings keep one blank", "('a'   'b')", "('a' 'b')"},
      {"two double-quoted strings", "(\"a\"  \"b\")", "(\"a\" \"b\")"},
      {"blanks between parenthesis and string", "(  'x'  )", "('x')"},
      {"references keep one blank", "(#1   #2)", "(#1 #2)"},
      {"signed number keeps one blank", "(-  5, +\t2)", "(- 5,+ 2)"},
      {"equals loses blanks", "#3  =  X;", "#3=X;\n"},
      {"star then slash separated", "* /", "* /"},
      {"slash then star separated", "/ *", "/ *"},
      {"comment copied with inner blanks", "A /* two  blanks */ B", "A/* two  blanks */B"},
      {"semicolon inside string", "X('a;b');", "X('a;b');\n"},
      {"semicolon inside comment", "/* a;b */X;", "/* a;b */X;\n"},
      {"two statements on one line", "A;B;", "A;\nB;\n"},
      {"carriage returns vanish", "A\r\r,\rB", "A,B"},
      {"unterminated string", "X('abc", "X('abc", false},
      {"unterminated comment", "X /* abc", "X/* abc", false},
      {"slash-star-slash does not close", "/*/ it's */ 'a  b'", "/*/ it's */'a  b'"},
      {"slash-star-slash alone is open", "/*/", "/*/", false},
      {"shortest comment closes", "/**/ A", "/**/A"},
      {"non-ASCII passes", "'\xC3\xA9'  \xC3\xA9", "'\xC3\xA9'\xC3\xA9"},
  };
  return all;
}

TEST(StepCompactor, EdgeCasesWholeAndInEveryTwoWaySplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    bool complete = false;
    EXPECT_EQ(compact(c.input, {}, &complete), c.expected);
    EXPECT_EQ(complete, c.complete);
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      EXPECT_EQ(compact(c.input, {cut}), c.expected) << "split at " << cut;
    }
  }
}

TEST(StepCompactor, RandomChunkingNeverChangesOutput) {
  std::mt19937 rng(12345);
  std::string text;
  for (const auto& c : cases()) {
    if (c.complete) text += c.input + "\n";
  }
  const std::string whole = compact(text);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    std::size_t pos = 0;
    while (true) {
      pos += std::uniform_int_distribution<std::size_t>(0, 6)(rng);
      if (pos >= text.size()) break;
      cuts.push_back(pos);
    }
    ASSERT_EQ(compact(text, cuts), whole);
  }
}

// The rules one byte at a time, with nothing skipped: what every search must reproduce.
std::string compact_bytewise(const std::string& text) {
  auto space = [](unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; };
  auto word = [](unsigned char b) { return std::isalnum(b) || b == '#' || b == '+' || b == '-' || b == '.' || b == '_'; };
  bool comment = false, pending = false;
  unsigned char quote = 0, previous = 0, last = 0;
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (comment) {
      out += ch;
      if (b == '/' && previous == '*') {
        comment = false;
        previous = 0;
        last = '/';
      } else {
        previous = last = b;
      }
    } else if (quote != 0) {
      out += ch;
      if (b == quote) quote = 0;
      previous = last = b;
    } else if (space(b)) {
      pending = true;
      previous = b;
    } else {
      if (pending && ((word(last) && word(b)) || (last == b && (b == '\'' || b == '"')) ||
                      (last == '*' && b == '/') || (last == '/' && b == '*'))) {
        out += ' ';
      }
      const bool opens = previous == '/' && b == '*';
      if (opens) comment = true;
      if (!opens && (b == '\'' || b == '"')) quote = b;
      out += ch;
      if (b == ';') out += '\n';
      pending = false;
      last = b;
      previous = opens ? 0 : b;
    }
  }
  return out;
}

std::string compact_with(tessora::host::ByteSearch search, const std::string& text, const std::vector<std::size_t>& cuts) {
  StepCompactor c;
  c.search = search;
  std::vector<std::uint8_t> out;
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    c.feed({reinterpret_cast<const std::uint8_t*>(text.data()) + from, to - from}, out);
    from = to;
  }
  c.feed({reinterpret_cast<const std::uint8_t*>(text.data()) + from, text.size() - from}, out);
  return std::string(out.begin(), out.end());
}

// Every search this processor runs (a byte shuffle needs SSSE3).
std::vector<tessora::host::ByteSearch> searches() {
  using tessora::host::ByteSearch;
  std::vector<ByteSearch> all = {ByteSearch::Words, ByteSearch::Vectors};
  if (tessora::host::fastest_byte_search() == ByteSearch::Shuffles) all.push_back(ByteSearch::Shuffles);
  return all;
}
const std::vector<tessora::host::ByteSearch> kSearches = searches();

// Runs are found eight or sixteen bytes at a time: every byte that matters, at every offset
// within a word or a vector, with chunk edges anywhere around it, gives what the rules give
// one byte at a time.
TEST(StepCompactor, BytesThatMatterAtEveryWordAndVectorOffset) {
  const std::string pieces[] = {
      " ", "  \t", "\r\n", ";", "'a b'", "'it''s'", "\"q\"", "'x' 'y'", "/* c  ; ' */", "/*/ */", "/**/",
      "* /", "/ *", "a/b", "a*b", "#1 #2", "- 5", "'\xC3\xA9'", std::string("\x01\x7F\x80\xFF", 4),
      "(  'NONE' ,  ( 1.5 , -2. ) ) ;\r\n",
      // Blanks are dropped a vector at a time: runs longer than a vector, runs next to bytes
      // that are no word bytes, and strings and comments longer than a vector.
      std::string(19, ' '), "A \n\t\r\n   \f\v   B", ", ( ", " = ", "\x01 x", "\x80 \x80",
      "'a string longer than a vector, with '' and  blanks'", "/* a comment longer than a vector ' ; */",
      // Strings and ';' are taken inside the vector loop: strings in a row with and without
      // blanks between them, closing quotes at the last byte a vector holds and one past it,
      // and '*' next to '/' across blanks.
      "'' ''", "'a'  'b'", "\"a\" \n \"b\"", "'a' \"b\"", "x ; ;y", "'0123456789abcde'",
      "'0123456789abcdef'", "/ \t*", "* * /", "'/'*", ";*/",
  };
  for (const std::string& piece : pieces) {
    for (std::size_t offset = 0; offset <= 34; ++offset) {
      // Ordinary bytes before and after, so that the piece sits at every position of a block.
      const std::string text = std::string(offset, 'A') + piece + std::string(40 - offset, 'B') + ";";
      const std::string want = compact_bytewise(text);
      for (const auto search : kSearches) {
        SCOPED_TRACE(::testing::Message() << "piece " << ::testing::PrintToString(piece) << " at "
                                          << offset << ", search " << static_cast<int>(search));
        ASSERT_EQ(compact_with(search, text, {}), want);
        for (std::size_t cut = offset; cut <= offset + piece.size() + 1 && cut <= text.size(); ++cut) {
          ASSERT_EQ(compact_with(search, text, {cut}), want) << "split at " << cut;
        }
        // Chunks of a word's and of a vector's length, and one byte short of them.
        for (const std::size_t step : {7, 8, 15, 16, 17}) {
          std::vector<std::size_t> cuts;
          for (std::size_t at = step; at < text.size(); at += step) cuts.push_back(at);
          ASSERT_EQ(compact_with(search, text, cuts), want) << "chunks of " << step;
        }
      }
    }
  }
}

// Long random text dense in the bytes that matter, in random chunks, against the rules.
TEST(StepCompactor, RandomTextAgainstTheRules) {
  std::mt19937 rng(4242);
  // Dense in the bytes that only the rules handle, or in blanks between tokens.
  const std::string alphabets[] = {"AAAAAAAAbbbb0123#.-_ \t\r\n;;''\"**//(),=\x01\xC3\xA9",
                                   "Ab09#.-_+     \t\r\n\r\n(),=$*\x01\x7F\xC3"};
  for (int round = 0; round < 80; ++round) {
    const std::string& alphabet = alphabets[round % 2];
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 4000)(rng);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> run_length(0, 40);
    while (text.size() < length) {
      // Long ordinary runs, then a few bytes from the whole alphabet.
      text.append(static_cast<std::size_t>(run_length(rng)), 'x');
      for (int i = 0; i < 3; ++i) text += alphabet[pick(rng)];
    }
    const std::string want = compact_bytewise(text);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += std::uniform_int_distribution<std::size_t>(1, 100)(rng);
      if (at >= text.size()) break;
      cuts.push_back(at);
    }
    for (const auto search : kSearches) {
      ASSERT_EQ(compact_with(search, text, {}), want) << "round " << round;
      ASSERT_EQ(compact_with(search, text, cuts), want) << "round " << round;
    }
  }
}

TEST(StepCompactor, WorstCaseDoublesAtMost) {
  std::string semis(1000, ';');
  EXPECT_EQ(compact(semis).size(), 2000u);
}

// Outside strings and comments only single blanks between tokens that need one may remain.
void expect_compacted(const std::string& out) {
  StepCompactor state;
  char prev = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char ch = out[i];
    bool outside = state.quote == 0 && !state.in_comment;
    if (outside && (ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f')) FAIL() << "control at " << i;
    if (outside && ch == '\n') {
      ASSERT_EQ(prev, ';') << "line feed not after ';' at " << i;
    }
    if (outside && ch == ' ') {
      ASSERT_NE(prev, ' ') << "double blank at " << i;
    }
    std::vector<std::uint8_t> sink;
    state.feed({reinterpret_cast<const std::uint8_t*>(&ch), 1}, sink);
    prev = ch;
  }
}

TEST(StepCompactor, RealFilesAreStableUnderRecompaction) {
  fs::path root = fs::path(TESSORA_TESTDATA) / "step";
  if (!fs::exists(root)) GTEST_SKIP() << "no sample files at " << root << " (../shared missing)";
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto ext = entry.path().extension().string();
    if (ext != ".stp" && ext != ".step" && ext != ".STEP") continue;
    if (entry.file_size() > 5'000'000) continue;  // the large file is the benchmark's
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    bool complete = false;
    std::string once = compact(text, {}, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(compact(once), once);
    expect_compacted(once);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// The shared STEP files, whole and in chunks of odd sizes, exactly as the rules give them.
TEST(StepCompactor, RealFilesAsTheRulesGiveThem) {
  fs::path root = fs::path(TESSORA_TESTDATA) / "step";
  if (!fs::exists(root)) GTEST_SKIP() << "no sample files at " << root << " (../shared missing)";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto ext = entry.path().extension().string();
    if (ext != ".stp" && ext != ".step" && ext != ".STEP") continue;
    if (entry.file_size() > 5'000'000) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string want = compact_bytewise(text);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 4093; at < text.size(); at += 4093) cuts.push_back(at);
    for (const auto search : kSearches) {
      EXPECT_EQ(compact_with(search, text, {}), want);
      EXPECT_EQ(compact_with(search, text, cuts), want);
    }
  }
}

}  // namespace
