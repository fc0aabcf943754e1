/*
 * Checks that FileBody sends a STEP source chunk by chunk and byte for byte, and that a file
 * changed midway ends the stream with an error. A body is opened on a source and next() is awaited
 * until it gives an empty chunk, the normal end, or an error. The fixture's drain helpers collect
 * the results, the ending one included, so the last entry tells how the stream finished. The
 * coroutines run through run_task, which hands their result back to the test.
 */
#include "host/file_stream.hpp"

#include <tuple>

#include "base/path_names.hpp"

#include "host_test_support.hpp"

using namespace tessora;
using namespace tessora::test;
using host::FileBody;
using host::kChunkBytes;

namespace {

class Streams : public ::testing::Test {
 protected:
  std::unique_ptr<runtime::Runtime> rt = std::move(runtime::Runtime::build(2)).value();
  TempDir dir;

  // Every further chunk of a stream until its end or its error.
  static asio::awaitable<void> drain_into(FileBody& body, std::vector<Result<std::string>>& chunks) {
    for (;;) {
      auto chunk = co_await body.next();
      // Worked out before the move below, after which chunk can no longer be relied on.
      const bool last = !chunk || chunk->empty();
      chunks.push_back(std::move(chunk));
      if (last) break;
    }
  }
  std::vector<Result<std::string>> drain(FileBody body) {
    // The body is a parameter and not a capture: parameters are moved into the coroutine's own
    // frame and live as long as it does, while captures live in the lambda object.
    auto task = [](FileBody body) -> asio::awaitable<std::vector<Result<std::string>>> {
      std::vector<Result<std::string>> chunks;
      co_await drain_into(body, chunks);
      co_return chunks;
    };
    return run_task(*rt, task(std::move(body)));
  }
};

TEST_F(Streams, SendsExactlyTheFileInChunks) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  // The sizes around a chunk border: an empty file gives just the end, a file of exactly one chunk
  // gives no short extra piece, and one byte more gives a second chunk of 1.
  const Case cases[] = {
      {0, {}},
      {kChunkBytes, {kChunkBytes}},
      {kChunkBytes + 1, {kChunkBytes, 1}},
  };
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    // The cycle of 23 letters makes a lost, repeated or shifted piece show up in the comparison.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 23);
    auto source = step_source_with(dir, "f.step", content);
    auto body = FileBody::open(source);
    ASSERT_TRUE(body);
    auto chunks = drain(std::move(*body));
    std::string sent;
    std::vector<std::size_t> sizes;
    // Stops before the last entry, which is the end of the stream and is checked on its own.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      ASSERT_TRUE(chunks[i]);
      sizes.push_back(chunks[i]->size());
      sent += *chunks[i];
    }
    ASSERT_TRUE(chunks.back()) << chunks.back().error().message();
    EXPECT_TRUE(chunks.back()->empty());
    EXPECT_EQ(sizes, c.chunks) << c.size;
    EXPECT_EQ(sent, content) << c.size;
  }
}

// Several answers stream one source at once, each through its own handle, their reads
// interleaved: each gets the whole file, byte for byte.
TEST_F(Streams, ConcurrentStreamsEachGetTheWholeFile) {
  // Three full chunks and 17 bytes, so the two streams alternate over several reads.
  std::string content(3 * kChunkBytes + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 19);
  auto source = step_source_with(dir, "f.step", content);
  auto a = FileBody::open(source);
  auto b = FileBody::open(source);
  ASSERT_TRUE(a && b);
  auto task = [](FileBody a, FileBody b) -> asio::awaitable<std::pair<std::string, std::string>> {
    std::string sent_a, sent_b;
    bool a_open = true, b_open = true;
    while (a_open || b_open) {
      // One next() for each open stream per round, so a read position shared between them would
      // mix up both results.
      for (auto [body, sent, open] : {std::tuple{&a, &sent_a, &a_open}, std::tuple{&b, &sent_b, &b_open}}) {
        if (!*open) continue;
        auto chunk = co_await body->next();
        if (!chunk || chunk->empty()) {
          *open = false;
          // The marker makes the comparison below fail, so an error cannot pass for a normal end.
          if (!chunk) *sent += "<error>";
        } else {
          *sent += *chunk;
        }
      }
    }
    co_return std::pair{std::move(sent_a), std::move(sent_b)};
  };
  auto [sent_a, sent_b] = run_task(*rt, task(std::move(*a), std::move(*b)));
  // A plain bool check keeps the whole content out of the failure message.
  EXPECT_TRUE(sent_a == content);
  EXPECT_TRUE(sent_b == content);
}

TEST_F(Streams, AFileChangedWhileSentEndsWithAnError) {
  for (const std::string change : {"grow", "shrink", "rewrite"}) {
    // Two chunks: the first is sent before the change, the second is still to come.
    std::string content(2 * kChunkBytes, 'x');
    const auto path = dir.write("f.step", content);
    auto source = step_source_with(dir, "f.step", content);
    auto body = FileBody::open(source);
    ASSERT_TRUE(body);
    auto task = [&](FileBody& body) -> asio::awaitable<std::vector<Result<std::string>>> {
      std::vector<Result<std::string>> chunks;
      chunks.push_back(co_await body.next());
      if (change == "grow") {
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
      } else if (change == "shrink") {
        fs::resize_file(path, 10);
      } else {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // Five bytes into the second chunk, so the change hits unsent data, and the file size
        // stays the same.
        f.seekp(kChunkBytes + 5);
        f << "y";
        f.close();
        // With the size unchanged, the modification time is what differs, and a quick write might
        // not move it visibly. It is set after the close, since a late flush would overwrite it;
        // UTIME_OMIT leaves the access time alone.
        struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), later, 0);
      }
      co_await drain_into(body, chunks);
      co_return chunks;
    };
    auto chunks = run_task(*rt, task(*body));
    ASSERT_TRUE(chunks.front()) << change;
    EXPECT_EQ(chunks.front()->size(), kChunkBytes);
    ASSERT_FALSE(chunks.back()) << change << ": the answer must not end normally";
    EXPECT_EQ(chunks.back().error().message(), host::kChangedStepText);
  }
}

TEST_F(Streams, RealStepFile) {
  const fs::path step = fs::path(TESSORA_TESTDATA) / "step";
  // The samples are optional, so their absence skips the test.
  if (!fs::exists(step)) GTEST_SKIP() << "sample files not found at " << TESSORA_TESTDATA;
  fs::path largest;
  for (const auto& entry : fs::recursive_directory_iterator(step)) {
    // Picks the largest sample, which gives the most chunks.
    if (entry.is_regular_file() && (has_extension(entry.path(), "step") || has_extension(entry.path(), "stp")) &&
        (largest.empty() || entry.file_size() > fs::file_size(largest))) {
      largest = entry.path();
    }
  }
  ASSERT_FALSE(largest.empty());
  auto file = platform::File::open_read(largest);
  ASSERT_TRUE(file);
  auto source = StepSource::adopt(std::move(*file), false);
  auto chunks = drain(std::move(*FileBody::open(*source)));
  std::string sent;
  // The ending chunk is empty and adds nothing, so it needs no special case; an error anywhere
  // fails the ASSERT.
  for (auto& c : chunks) {
    ASSERT_TRUE(c);
    sent += *c;
  }
  EXPECT_EQ(sent, slurp(largest));
}

}  // namespace
