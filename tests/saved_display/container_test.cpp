/*
 * Checks how named streams are taken out of two container layouts: a sectioned one, where deflated
 * sections follow markers, and OLE compound files. Most tests build a file in memory with the
 * fixtures, pass it to read_streams_from_bytes with a name predicate and perhaps limits, and
 * inspect the returned map; read_streams does the same for an open file. The tests keep two
 * outcomes apart: no map when the file as a whole is refused, and a map without the stream when
 * one section is rejected or unwanted.
 */
#include "saved_display/container.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>

#include "fixtures.hpp"

namespace tessora::saved_display {
namespace {

using fixtures::ByteVector;
using fixtures::Section;

ByteVector text_bytes(std::string_view s) { return ByteVector(s.begin(), s.end()); }

// Accepts each name, so a stream absent from the map was rejected for its own bytes or for a limit
// and not for its name.
bool keep_all(std::string_view) { return true; }

TEST(StreamPredicates, TakeExactlyTheirNames) {
  struct Case {
    std::string_view name;
    bool display, precise, display_or_features, tree;
  };
  // Names are matched with their case. The __ZLB form is taken for Features but not for
  // DisplayLists, and FaceTessellations needs something below it. The combined predicate covers
  // DisplayLists and Features, but neither the tree nor the tessellations that
  // is_saved_display_stream also takes.
  const Case cases[] = {
      {"Contents/DisplayLists", true, false, true, false},
      {"Contents/DisplayLists__ZLB", false, false, false, false},
      {"contents/displaylists", false, false, false, false},
      {"swXmlContents/COMPINSTANCETREE", true, false, false, true},
      {"FaceTessellations/0123456789ab", true, false, false, false},
      {"FaceTessellations", false, false, false, false},
      {"swXmlContents/Features", false, true, true, false},
      {"swXmlContents/Features__ZLB", false, true, true, false},
      {"Contents/Config-0-Partition", false, true, false, false},
      {"Contents/Config-0-GhostPartition", false, false, false, false},
      {"X/GhostPartition/FeatureBodies/LocalBodies", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_saved_display_stream(c.name), c.display);
    EXPECT_EQ(is_precise_geometry_stream(c.name), c.precise);
    EXPECT_EQ(is_display_or_features_stream(c.name), c.display_or_features);
    EXPECT_EQ(is_component_tree_stream(c.name), c.tree);
  }
}

TEST(DecodeSectionName, RotatesLeftAndReadsLatin1) {
  // Rotating left by 4 swaps the halves of a byte: 0x37 becomes 0x73, 's', and 0x56 becomes 0x65,
  // 'e'.
  const std::uint8_t se[] = {0x37, 0x56};
  EXPECT_EQ(decode_section_name(se, 4), "se");
  EXPECT_EQ(decode_section_name(se, 12), "se");  // rotation is taken mod 8
  const std::uint8_t e_acute[] = {0x9E};       // rotates by 4 to 0xE9
  // 0xE9 is one byte in Latin-1 but two in UTF-8, so a decoded name can be longer than its stored
  // bytes.
  EXPECT_EQ(decode_section_name(e_acute, 4), "\xC3\xA9");
  const std::uint8_t plain[] = {'a', 'b'};
  EXPECT_EQ(decode_section_name(plain, 0), "ab");
  EXPECT_EQ(decode_section_name(plain, 8), "ab");
}

TEST(SectionedLayout, RotationComesFromTheFilePrefix) {
  struct Case {
    ByteVector prefix;
    unsigned rotation;
  };
  // Byte 7 of the prefix gives the rotation, provided that it is not zero and byte 5 is zero;
  // otherwise 4 is used.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 3}, 3},
      {{0, 0, 0, 0, 0, 1, 0, 3}, 4},  // byte 5 not zero
      {{0, 0, 0, 0, 0, 0, 0, 0}, 4},  // byte 7 zero
      {{0, 0, 0, 0, 0, 0, 0, 9}, 9},  // 9 rotates by 1
  };
  for (const auto& c : cases) {
    ByteVector file = c.prefix;
    const ByteVector section = fixtures::section_bytes({.name = "Contents/DisplayLists", .content = text_bytes("x")}, c.rotation);
    file.insert(file.end(), section.begin(), section.end());
    // The wrong rotation would decode to another name, which the predicate refuses, so finding the
    // stream proves the rotation.
    const auto streams = read_streams_from_bytes(file, is_saved_display_stream);
    ASSERT_TRUE(streams);
    EXPECT_TRUE(streams->contains("Contents/DisplayLists")) << "prefix rotation " << c.rotation;
  }
}

TEST(SectionedLayout, ShortAndEmptyFiles) {
  // Seven bytes cannot hold the eight-byte prefix, so the file is refused. The longer text below
  // has a prefix and no sections, which is a valid, empty result.
  EXPECT_FALSE(read_streams_from_bytes(ByteVector(7, 0), keep_all));
  const auto empty = read_streams_from_bytes(text_bytes("just some text, no marker"), keep_all);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SectionedLayout, SkipsBadSectionsAndReadsOn) {
  const ByteVector good = text_bytes("good content");
  // A name and content are enough for a valid section; the cases below each spoil one property of
  // such a section.
  const auto ok = [&](std::string name) { return Section{.name = std::move(name), .content = good}; };
  struct Case {
    const char* what;
    Section bad;
  };
  // The content is 12 bytes, so declaring 11 or 13 shows that the inflated length must match
  // exactly, in both directions.
  std::vector<Case> cases = {
      {"wrong CRC", {.name = "bad", .content = good, .crc = 1234}},
      {"declared one byte short", {.name = "bad", .content = good, .declared_size = 11}},
      {"declared one byte long", {.name = "bad", .content = good, .declared_size = 13}},
      {"corrupt deflate", {.name = "bad", .content = good, .compressed = ByteVector{0xFF, 0xFF, 0xFF, 0xFF}}},
      {"truncated deflate", {.name = "bad", .content = good, .compressed = ByteVector{0x4B, 0x4C}}},
      {"declared over 1 GiB", {.name = "bad", .content = good, .declared_size = (1u << 30) + 1}},
      {"name of 4097 bytes", {.name = std::string(4097, 'n'), .content = good}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad section stands between two good ones: "first" shows that earlier results are kept,
    // and "last" that the scan goes on after the failure.
    const auto streams = read_streams_from_bytes(fixtures::sectioned_file({ok("first"), c.bad, ok("last")}), keep_all);
    ASSERT_TRUE(streams);
    EXPECT_EQ(streams->size(), 2u);
    EXPECT_EQ(streams->at("first"), good);
    EXPECT_EQ(streams->at("last"), good);
  }
}

TEST(SectionedLayout, LimitsAtTheirEdges) {
  const ByteVector good = text_bytes("x");
  // 4096 bytes is the longest name taken; the 4097-byte name in the test above is refused.
  const auto with_name = fixtures::sectioned_file({{.name = std::string(4096, 'n'), .content = good}});
  EXPECT_EQ(read_streams_from_bytes(with_name, keep_all)->size(), 1u);
  // A section of exactly the per-section limit is taken; one byte more is not.
  const ByteVector big(1000, 'z');
  // The total is set far above the content, so the limit per section is the one that decides.
  const ContainerLimits limits{.section_size = 1000, .stream_bytes_per_file = 1u << 20};
  EXPECT_EQ(read_streams_from_bytes(fixtures::sectioned_file({{.name = "a", .content = big}}), keep_all, limits)->size(), 1u);
  const ContainerLimits smaller{.section_size = 999, .stream_bytes_per_file = 1u << 20};
  EXPECT_TRUE(read_streams_from_bytes(fixtures::sectioned_file({{.name = "a", .content = big}}), keep_all, smaller)->empty());
}

// A section of `size` zero bytes. The deflate data is one block of 1 MiB of zeros, flushed so
// that it refers to nothing before it and can be repeated, then the rest as a final block: the
// fixture costs milliseconds and never holds the content itself.
Section zeros_section(std::string name, std::uint64_t size) {
  constexpr std::size_t kBlock = 1 << 20;
  const ByteVector zeros(kBlock, 0);
  // Deflates the first n zeros in one call and returns the bytes produced. n must not exceed
  // kBlock, the size of the source buffer.
  auto deflated = [&zeros](std::size_t n, int flush) {
    z_stream z{};
    // Negative window bits give raw deflate, without the zlib header and checksum that would stop
    // the pieces from being joined.
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE), Z_OK);
    // The bound is meant for a call that finishes the stream; the extra 64 bytes leave room for
    // what a flush adds.
    ByteVector out(deflateBound(&z, n) + 64);
    // next_in may be declared as a pointer to non-const data, though deflate does not write
    // through it.
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  };
  // A full flush ends on a byte boundary, forgets the earlier data and does not mark the end of
  // the stream, which is why copies of this block can follow one another.
  const ByteVector block = deflated(kBlock, Z_FULL_FLUSH);
  const uLong block_crc = crc32(0, zeros.data(), kBlock);
  ByteVector compressed;
  uLong crc = crc32(0, nullptr, 0);
  // Adds the block's checksum once per copy, without going through the zeros again. For 1 GiB + 1
  // the loop runs 1024 times and leaves a rest of 1; for 1 GiB - 1 it runs 1023 times and leaves
  // 1048575.
  for (std::uint64_t left = size; left >= kBlock; left -= kBlock) {
    compressed.insert(compressed.end(), block.begin(), block.end());
    crc = crc32_combine(crc, block_crc, kBlock);
  }
  const std::size_t rest = size % kBlock;
  // Needed even when the rest is 0, as for exactly 1 GiB, because this piece carries the mark that
  // ends the deflate stream.
  const ByteVector last = deflated(rest, Z_FINISH);
  compressed.insert(compressed.end(), last.begin(), last.end());
  crc = crc32_combine(crc, crc32(0, zeros.data(), static_cast<uInt>(rest)), rest);
  // The checksum, size and deflate data are all given, so the content can stay empty. The declared
  // size has 32 bits, so `size` has to stay below 4 GiB.
  return {.name = std::move(name), .content = {}, .crc = static_cast<std::uint32_t>(crc),
          .declared_size = static_cast<std::uint32_t>(size), .compressed = std::move(compressed)};
}

// With the default limits: a section may declare exactly 1 GiB, and the whole file may make us
// inflate that much, the one byte that proves a section is not longer not counted.
TEST(SectionedLayout, DefaultLimitsTakeASectionOfExactlyOneGibibyte) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  for (const std::uint64_t size : {kGiB - 1, kGiB, kGiB + 1}) {
    SCOPED_TRACE(size);
    auto streams = read_streams_from_bytes(fixtures::sectioned_file({zeros_section("big", size)}), keep_all);
    ASSERT_TRUE(streams);
    // One byte over the limit loses the section but not the file: the result is an empty map.
    if (size > kGiB) {
      EXPECT_TRUE(streams->empty());
      continue;
    }
    ASSERT_EQ(streams->size(), 1u);
    EXPECT_EQ(streams->at("big").size(), size);
  }
}

TEST(SectionedLayout, TotalOfInflatedBytesIsCapped) {
  const ByteVector big(1000, 'z');
  // Sections a and b use 2000 of the 2500 bytes, and c would bring the total to 3000, so it is
  // left out while the first two are kept.
  const ContainerLimits limits{.section_size = 1u << 20, .stream_bytes_per_file = 2500};
  const auto streams = read_streams_from_bytes(
      fixtures::sectioned_file({{.name = "a", .content = big}, {.name = "b", .content = big}, {.name = "c", .content = big}}),
      keep_all, limits);
  ASSERT_TRUE(streams);
  EXPECT_TRUE(streams->contains("a"));
  EXPECT_TRUE(streams->contains("b"));
  EXPECT_FALSE(streams->contains("c"));
  // Sections that inflate and are then rejected spend the budget too.
  const auto spoiled = read_streams_from_bytes(
      fixtures::sectioned_file({{.name = "a", .content = big, .crc = 1}, {.name = "b", .content = big, .crc = 1},
                                {.name = "c", .content = big}}),
      keep_all, limits);
  ASSERT_TRUE(spoiled);
  // a and b fail their checksums after 2000 bytes have been inflated, so c, though valid, no
  // longer fits in the remaining 500.
  EXPECT_TRUE(spoiled->empty());
}

TEST(SectionedLayout, PredicateDecidesBeforeInflating) {
  // Preview's deflate data is broken, but its name is not wanted, so this does not disturb the
  // section after it.
  const auto file = fixtures::sectioned_file({{.name = "Preview", .content = text_bytes("png"), .compressed = ByteVector{0xFF}},
                                              {.name = "Contents/DisplayLists", .content = text_bytes("d")}});
  const auto streams = read_streams_from_bytes(file, is_saved_display_stream);
  ASSERT_TRUE(streams);
  EXPECT_EQ(streams->size(), 1u);
  EXPECT_TRUE(streams->contains("Contents/DisplayLists"));
}

TEST(SectionedLayout, LaterSectionOfTheSameNameWins) {
  const auto streams = read_streams_from_bytes(
      fixtures::sectioned_file({{.name = "a", .content = text_bytes("one")}, {.name = "a", .content = text_bytes("two")}}), keep_all);
  EXPECT_EQ(streams->at("a"), text_bytes("two"));
}

TEST(SectionedLayout, MarkerNearTheEndGivesUpTheWholeFile) {
  ByteVector file = fixtures::sectioned_file({{.name = "a", .content = text_bytes("one")}});
  // A marker opens a header of 26 bytes in all, marker included. With 6 + 19 = 25 bytes left the
  // header is cut off, and the file is refused although section "a" before it is complete.
  file.insert(file.end(), {0x14, 0x00, 0x06, 0x00, 0x08, 0x00});
  file.insert(file.end(), 19, 0);  // 25 bytes from the marker to the end
  EXPECT_FALSE(read_streams_from_bytes(file, keep_all));
  file.push_back(0);  // 26 bytes: a header that fits, with a zero-length name, is only skipped
  EXPECT_TRUE(read_streams_from_bytes(file, keep_all));
}

TEST(SectionedLayout, RejectedSectionIsSkippedOnlyByItsMarker) {
  // A valid section hidden inside the data of a section that fails its CRC is found.
  const ByteVector inner = fixtures::section_bytes({.name = "inner", .content = text_bytes("hidden")});
  // After the failure the scan goes on just behind the outer marker. If it jumped over the outer
  // section's whole data instead, "inner" would be lost.
  const auto file = fixtures::sectioned_file(
      {{.name = "outer", .content = text_bytes("x"), .crc = 7, .compressed = inner}});
  const auto streams = read_streams_from_bytes(file, keep_all);
  ASSERT_TRUE(streams);
  EXPECT_EQ(streams->size(), 1u);
  EXPECT_EQ(streams->at("inner"), text_bytes("hidden"));
}

TEST(OleLayout, StreamsAreNamedByTheirStoragePath) {
  // A storage and the stream in it are joined with a slash, so the same predicates serve both
  // layouts; Header2 lies at the root and keeps its bare name.
  const auto file = fixtures::ole_file({{"Contents/DisplayLists", text_bytes("display")},
                                        {"Contents/Config-0-Partition", text_bytes("body")},
                                        {"Header2", text_bytes("h")}});
  const auto display = read_streams_from_bytes(file, is_saved_display_stream);
  ASSERT_TRUE(display);
  EXPECT_EQ(display->size(), 1u);
  EXPECT_EQ(display->at("Contents/DisplayLists"), text_bytes("display"));
  const auto all = read_streams_from_bytes(file, keep_all);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at("Contents/Config-0-Partition"), text_bytes("body"));
}

TEST(OleLayout, CompressedDisplayListIsNotTaken) {
  const auto file = fixtures::ole_file({{"Contents/DisplayLists__ZLB", text_bytes("zlib display")}});
  const auto streams = read_streams_from_bytes(file, is_saved_display_stream);
  ASSERT_TRUE(streams);
  EXPECT_TRUE(streams->empty());
}

TEST(OleLayout, DamagedCompoundFileIsNoMap) {
  auto file = fixtures::ole_file({{"Contents/DisplayLists", ByteVector(5000, 'd')}});
  // The header of a compound file takes 512 bytes, so only 88 bytes of what follows remain. Damage
  // here refuses the file, unlike a bad section, which is skipped.
  file.resize(600);  // the signature survives, the sectors do not
  EXPECT_FALSE(read_streams_from_bytes(file, keep_all));
}

TEST(OleLayout, StreamBytesCountAgainstTheCap) {
  const auto file = fixtures::ole_file({{"a", ByteVector(5000, 'd')}});
  // Going over the total refuses a compound file outright, whereas the sectioned layout keeps what
  // it has read so far.
  EXPECT_FALSE(read_streams_from_bytes(file, keep_all, {.section_size = 1u << 30, .stream_bytes_per_file = 4000}));
  EXPECT_TRUE(read_streams_from_bytes(file, keep_all, {.section_size = 1u << 30, .stream_bytes_per_file = 6000}));
}

// A file over the container cap is refused from its size: nothing of it is read.
TEST(ReadStreams, FileOverTheCapIsRefusedWithoutReadingIt) {
  fixtures::TempDir dir;
  const auto path = dir.write("huge.sldprt", {});
  std::filesystem::resize_file(path, kMaxContainerSize + 1);  // sparse: costs no disk
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_streams(*file, is_saved_display_stream));
  // Reading and scanning the whole file would take time, so the bound backs up the claim that its
  // size alone decides.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(ReadStreams, ReadsFromTheStartOfAnOpenFile) {
  fixtures::TempDir dir;
  const auto path = dir.write("a.sldprt", fixtures::sectioned_file({{.name = "Contents/DisplayLists", .content = text_bytes("d")}}));
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  std::byte skip[3];
  // Moves the position to 3. Read from there, the prefix bytes that give the rotation would be the
  // wrong ones.
  ASSERT_TRUE(file->read(skip));  // the position moves; the reader does not care
  const auto streams = read_streams(*file, is_saved_display_stream);
  ASSERT_TRUE(streams);
  EXPECT_EQ(streams->size(), 1u);
}

}  // namespace
}  // namespace tessora::saved_display
