// Cutting precise-geometry streams into blocks: sections, chunks, the sizes they declare and
// the limits that keep a hostile stream from costing unbounded memory.
#include "solidworks/precise_blocks.hpp"

#include <gtest/gtest.h>

#include "precise_fixtures.hpp"

namespace tessora::solidworks {
namespace {

using namespace fixtures;

// These two texts are compared whole with the parser's error message, so a change of wording there
// must be repeated here.
const std::string kBadLength = "정밀 형상 블록 길이가 올바르지 않습니다.";
const std::string kTruncated = "정밀 형상 블록이 잘렸습니다.";

// The parser keeps a block only if its inflated content starts with PS, so blocks meant to survive
// are built with this.
ByteVector ps(const std::string& rest) { return bytes_of("PS" + rest); }
ByteVector cat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Streams that parse without error, including odd ones: what lies outside a section is skipped,
// and a block that is empty or lacks the PS prefix is dropped without ending the read.
TEST(PreciseBlocks, SectionsAndChunks) {
  const ByteVector a = ps("-first"), b = ps("-second");
  const ByteVector one_more = ps("xyz");
  struct Case {
    const char* what;
    ByteVector stream;
    std::vector<ByteVector> blocks;
  };
  // A section is a length word, the marker, chunks of two size words and zlib data, then a pair of
  // zero sizes. The section_body cases leave out the length word, so at offset 0 or 2 there are
  // fewer than four bytes before the marker to hold one, and the section runs to the end of the
  // stream. A block is the joined content of its section's chunks, not of one chunk.
  const Case cases[] = {
      {"empty stream", {}, {}},
      {"shorter than a marker", bytes_of("PS-not-a-marker"), {}},
      {"no marker", cat({bytes_of("something"), ps("-bare")}), {}},
      {"two sections back to back", stream_of_blocks({a, b}), {a, b}},
      {"a block over two chunks", section({.chunks = {{ps("-one")}, {bytes_of("-two")}}}), {ps("-one-two")}},
      {"marker at offset 0 runs to the end", section_body({.chunks = {{a}}}), {a}},
      {"marker at offset 2 runs to the end", cat({{1, 2}, section_body({.chunks = {{a}}})}), {a}},
      {"a length past the end is cut there", section({.chunks = {{a}}, .length = 0xFFFFFFF0}), {a}},
      {"no terminator: the chunks end at the section end", section({.chunks = {{a}}, .terminator = false}), {a}},
      {"a terminator first gives an empty block, dropped", cat({section({}), stream_of_blocks({b})}), {b}},
      {"a block without PS is dropped, later ones read", stream_of_blocks({bytes_of("XX-not"), a, bytes_of("P")}), {a}},
      {"an empty zlib chunk adds nothing", section({.chunks = {{a}, {ByteVector{}}}}), {a}},
      {"bytes after a chunk's zlib end are skipped",
       section({.chunks = {{a, std::nullopt, cat({zlib(a), {9, 9, 9}})}, {bytes_of("!")}}}), {cat({a, bytes_of("!")})}},
  };
  for (const auto& c : cases) {
    auto blocks = parse_precise_blocks(c.stream);
    ASSERT_TRUE(blocks) << c.what << ": " << blocks.error().message();
    EXPECT_EQ(*blocks, c.blocks) << c.what;
  }
}

// Sizes that contradict the stream give the bad-length message, data that does not inflate to its
// declared size gives the truncated one, and zlib's own message is passed on for a bad header. A
// single error fails the whole stream, even after a good section.
TEST(PreciseBlocks, BadSizesAndData) {
  const ByteVector a = ps("-block");
  ByteVector corrupt = zlib(a);
  corrupt[0] = 0x11;  // not a zlib header
  ByteVector long_block = ps("");
  // The varied bytes keep the packed form from shrinking to almost nothing, so that half of it is
  // a real prefix that ends before the zlib stream does.
  for (int i = 0; i < 5000; ++i) long_block.push_back(static_cast<std::uint8_t>(i * 7919 >> 3));
  const ByteVector packed_long = zlib(long_block);
  const ByteVector half_of_long(packed_long.begin(), packed_long.begin() + packed_long.size() / 2);
  // 0x40000000 is exactly 1 GiB and still within the limit, so the failure comes only when the
  // data inflates to 8 bytes. One more, 0x40000001 in the cases below, is refused from the
  // declared size alone.
  ByteVector too_big = section({.chunks = {{a, 0x40000000u}}});
  struct Case {
    const char* what;
    ByteVector stream;
    std::string message;
  };
  // The length 16 + 8 + 2 covers the marker, one chunk's two size words and two bytes of its data,
  // so the stored size reaches past the section end.
  const Case cases[] = {
      {"stored size 0 with content declared", section({.chunks = {{a, 5, ByteVector{}}}}), kBadLength},
      {"data past the section end", section({.chunks = {{a}}, .length = 16 + 8 + 2}), kBadLength},
      {"a block over 1 GiB, from the declared sizes",
       section({.chunks = {{a, 0x40000001u}}}), kBadLength},
      {"one byte more than declared", section({.chunks = {{a, static_cast<std::uint32_t>(a.size() - 1)}}}), kTruncated},
      {"one byte fewer than declared", section({.chunks = {{a, static_cast<std::uint32_t>(a.size() + 1)}}}), kTruncated},
      {"a huge declared size allocates nothing up front", too_big, kTruncated},
      {"zlib data cut short", section({.chunks = {{long_block, std::nullopt, half_of_long}}}), kTruncated},
      {"not zlib data", section({.chunks = {{a, std::nullopt, corrupt}}}), "incorrect header check"},
      {"an error after a good section", cat({stream_of_blocks({a}), section({.chunks = {{a, 3, ByteVector{}}}})}),
       kBadLength},
  };
  for (const auto& c : cases) {
    auto blocks = parse_precise_blocks(c.stream);
    ASSERT_FALSE(blocks) << c.what;
    EXPECT_EQ(blocks.error().message(), c.message) << c.what;
    EXPECT_EQ(blocks.error().kind(), ErrorKind::InvalidData) << c.what;
  }
}

// The budget is passed by reference and carried from one stream to the next, so many small streams
// cannot together inflate more than one large one could.
TEST(PreciseBlocks, OneBudgetForEveryStreamOfARead) {
  const ByteVector block = ps(std::string(1000, 'x'));
  const ByteVector dropped = bytes_of(std::string(1000, 'y'));  // dropped blocks are paid for too
  InflateBudget budget{2500};
  auto first = parse_precise_blocks(stream_of_blocks({block, dropped}), budget);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  // The kept block has 1002 bytes with its prefix and the dropped one 1000, which leaves 498 of
  // 2500.
  EXPECT_EQ(budget.remaining, 2500u - block.size() - dropped.size());
  // This stream is valid by itself, but its 1002 bytes exceed the 498 left, and that is reported
  // as a bad length.
  auto second = parse_precise_blocks(stream_of_blocks({block}), budget);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), kBadLength);
}

}  // namespace
}  // namespace tessora::solidworks
