// Streaming a STEP source to a client: each answer reads its own duplicate of the file by
// absolute offset, one blocking read of at most 256 KiB at a time, and only when the
// connection asks for more. A file found changed before the answer starts is refused with
// kChangedStepText; one that changes while it is sent ends the answer with an error (a
// cut-off body), never with a mix of two versions.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http.hpp"
#include "platform/file.hpp"
#include "solidworks/services.hpp"

namespace tessora::host {

inline constexpr std::size_t kChunkBytes = 262144;

inline constexpr std::string_view kChangedStepText = "열어 둔 STEP 파일이 변경되었습니다. 파일을 다시 열어 주세요.";

// Whether the file of `source` is still in the state recorded when it was opened (size, last
// write, device and inode); kChangedStepText otherwise.
Status check_source_unchanged(const solidworks::StepSource& source);

// A new descriptor for the same open file (not inherited by child processes).
Result<platform::File> duplicate_file(const platform::File& file);

// One positional read into `into` at `offset`, then a check that the file is still in the
// state `expected`: a change, or an end of file before the recorded size, fails with
// kChangedStepText (kind InvalidData). Returns the number of bytes read, 0 at the end.
Result<std::size_t> read_unchanged(const platform::File& file, std::uint64_t offset, std::span<std::byte> into,
                                   const platform::FileStat& expected);

// One read at `offset`: up to kChunkBytes bytes, "" at the end of the file, or an error when
// the read fails or the file is no longer in the state `expected` (kChangedStepText).
Result<std::string> read_chunk(const platform::File& file, std::uint64_t offset,
                               const platform::FileStat& expected);

class FileBody : public net::BodySource {
 public:
  // Checks that the source's file is unchanged and duplicates it; the source's own handle is
  // left alone.
  static Result<FileBody> open(const solidworks::StepSource& source);

  // The next chunk, "" once the file has been sent whole, or the error that ends the answer.
  boost::asio::awaitable<Result<std::string>> next() override;

 private:
  FileBody(std::shared_ptr<platform::File> file, platform::FileStat expected)
      : file_(std::move(file)), expected_(expected) {}

  std::shared_ptr<platform::File> file_;  // null once the stream has ended
  platform::FileStat expected_;
  std::uint64_t offset_ = 0;
};

}  // namespace tessora::host
