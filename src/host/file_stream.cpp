/*
 * Streams a STEP file in chunks while making sure that it is still the file that was recorded.
 * `FileBody::open` checks the state and duplicates the handle, then each call of `next` reads one
 * chunk on the blocking pool and checks the state again. An empty chunk marks the end. Calls of
 * `next` must follow one another, because the offset moves on only after a read has finished.
 */
#include "host/file_stream.hpp"

#include <fcntl.h>
#include <span>

#include "runtime/runtime.hpp"

namespace tessora::host {

Result<platform::File> duplicate_file(const platform::File& file) {
  // The duplicate is closed on exec, so programs started meanwhile do not inherit it. It shares
  // its file position with the original, which does not matter here because reads pass their own
  // offset.
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::last_os();
  return platform::File(fd);
}

namespace {

Status check_state(const platform::File& file, const platform::FileStat& expected) {
  auto now = file.stat();
  if (!now) return std::move(now).error();
  if (*now != expected) return Error(ErrorKind::InvalidData, std::string(kChangedStepText));
  return {};
}

}  // namespace

Status check_source_unchanged(const solidworks::StepSource& source) { return check_state(*source.file, source.stat); }

Result<std::size_t> read_unchanged(const platform::File& file, std::uint64_t offset, std::span<std::byte> into,
                                   const platform::FileStat& expected) {
  auto n = file.read_at(offset, into);
  if (!n) return std::move(n).error();
  // Checked after the read: a write before it shows in the state, one after it in the next check.
  TESSORA_TRY(check_state(file, expected));
  // Reading nothing is a proper end only at the recorded size. With a size of 100, zero bytes at
  // offset 100 end the stream, but zero bytes at 40 are an error rather than a silently shortened
  // answer.
  if (*n == 0 && !into.empty() && offset != expected.size) {
    return Error(ErrorKind::InvalidData, std::string(kChangedStepText));
  }
  return *n;
}

Result<std::string> read_chunk(const platform::File& file, std::uint64_t offset,
                               const platform::FileStat& expected) {
  std::string chunk(kChunkBytes, '\0');
  auto n = read_unchanged(file, offset, std::as_writable_bytes(std::span(chunk.data(), chunk.size())), expected);
  if (!n) return std::move(n).error();
  // A short read gives a short chunk, and the end of the file an empty one.
  chunk.resize(*n);
  return chunk;
}

Result<FileBody> FileBody::open(const solidworks::StepSource& source) {
  TESSORA_TRY(check_source_unchanged(source));
  auto dup = duplicate_file(*source.file);
  if (!dup) return std::move(dup).error();
  return FileBody(std::make_shared<platform::File>(std::move(*dup)), source.stat);
}

boost::asio::awaitable<Result<std::string>> FileBody::next() {
  // After the end or an error, further calls keep returning an empty chunk.
  if (!file_) co_return std::string();
  // The job shares ownership of the handle and gets copies of the rest, so it can finish even if
  // this body is destroyed first.
  auto file = file_;
  auto offset = offset_;
  auto expected = expected_;
  auto job = [file, offset, expected] { return read_chunk(*file, offset, expected); };
  auto chunk = co_await runtime::spawn_blocking(std::move(job));
  if (!chunk || chunk->empty()) {
    file_.reset();  // the end, or an error that ends the answer: close our handle now
    co_return chunk;
  }
  // Advances by what was really read, so a short read leaves no gap before the next chunk.
  offset_ += chunk->size();
  co_return chunk;
}

}  // namespace tessora::host
