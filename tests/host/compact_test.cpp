#include "host/compact.hpp"

#include <gtest/gtest.h>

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
    if (outside && ch == '\n') ASSERT_EQ(prev, ';') << "line feed not after ';' at " << i;
    if (outside && ch == ' ') ASSERT_NE(prev, ' ') << "double blank at " << i;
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

}  // namespace
