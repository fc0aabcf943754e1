// The STEP compactor: strips layout whitespace from ISO 10303-21 text in a stream, one
// chunk at a time, without parsing entities; and the "--compact" command built on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace tessora::host {

// How the compactor finds the next byte that a rule looks at: eight bytes at a time in a
// machine word (any processor), sixteen in an SSE2 vector (every x86-64 processor), or sixteen
// in a vector that also drops the blanks between tokens with a byte shuffle (SSSE3), so that
// text with a blank every few bytes is not stepped through one byte at a time.
enum class ByteSearch : std::uint8_t { Words, Vectors, Shuffles };
// The fastest search this processor runs.
ByteSearch fastest_byte_search();

// Output room beyond the compacted bytes: runs are stored a whole word or vector at a time.
inline constexpr std::size_t kCompactSlack = 16;
// The room `feed` needs for an input chunk: at most two bytes per input byte, and the slack.
constexpr std::size_t compacted_capacity(std::size_t input) { return 2 * input + kCompactSlack; }

struct StepCompactor {
  bool in_comment = false;
  bool pending_space = false;
  std::uint8_t quote = 0;         // the byte that opened the current string, or 0
  std::uint8_t previous = 0;      // last input byte (0 at start and right after a comment)
  std::uint8_t last_written = 0;  // last output byte other than the line feeds after ';'
  ByteSearch search = fastest_byte_search();

  // Writes the compacted form of `chunk` to `out`, which has room for
  // compacted_capacity(chunk.size()) bytes, and returns the number of compacted bytes (at most
  // two per input byte). Any split of a text into chunks gives the same output.
  std::size_t feed(std::span<const std::uint8_t> chunk, std::uint8_t* out);
  // The same, appended to `out`.
  void feed(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out);
  // True when the text fed so far does not end inside a string or a comment.
  bool is_complete() const { return quote == 0 && !in_comment; }
};

inline constexpr std::size_t kCompactInputChunk = 1 << 20;
inline constexpr std::size_t kCompactOutputCapacity = compacted_capacity(kCompactInputChunk);

// Compacts all of `input` into `output`; `input` is closed before returning.
Status compact_step(platform::File input, platform::File& output);

// A file beside a target that is removed again unless it was renamed away.
class TempFile {
 public:
  TempFile(std::filesystem::path path, platform::File file)
      : path_(std::move(path)), file_(std::move(file)) {}
  TempFile(TempFile&&) = default;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  platform::File& file() { return file_; }
  // Removes the file now rather than when the guard goes (a failure may not leave it behind
  // until later); nothing happens when it was renamed away. The handle stays open.
  void remove();

 private:
  std::filesystem::path path_;
  platform::File file_;
};

// The temporary name beside `target`: ".cad-" + 16 lower-case hex digits + ".tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t number);
// Creates a new temporary file beside `target` (one attempt; a collision is an error).
Result<TempFile> create_temp_file(const std::filesystem::path& target);

inline constexpr const char* kCompactUsage = "--compact <input.step> <new-output.step>";

// "--compact <input> <output>": `args` is the whole argument list, "--compact" first. Its
// result is the rename's: a folder that cannot be flushed afterwards is a warning on standard
// error.
Status compact_command(const std::vector<std::string>& args);

}  // namespace tessora::host
