#include "host/save.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "base/path_names.hpp"
#include "base/text.hpp"
#include "host/compact.hpp"
#include "host/file_dialog.hpp"
#include "host/file_stream.hpp"
#include "runtime/runtime.hpp"

namespace tessora::host {

namespace asio = boost::asio;
using solidworks::FrameInsertion;
using solidworks::FrameMatrix;

namespace {

// A job that could not finish (it threw or was dropped) reads as `text`; its own errors pass.
Status or_background_failure(Status status, std::string_view text = kBackgroundTaskFailedText) {
  if (status) return status;
  const auto kind = status.error().kind();
  if (kind == ErrorKind::Panicked || kind == ErrorKind::Cancelled) return Error::msg(std::string(text));
  return status;
}

// The temporary file and its write buffer, shared with the blocking jobs that write them, so
// that neither goes away under a job. The temporary file is removed when the last owner lets
// go, unless it was renamed to the target first.
struct Output {
  explicit Output(TempFile temp) : temp(std::move(temp)) {
    buffer.reserve(kSaveBufferBytes + compacted_capacity(65536));
  }
  TempFile temp;
  std::vector<std::uint8_t> buffer;

  Status write_buffer() {
    auto written = temp.file().write_all(std::as_bytes(std::span(buffer)));
    buffer.clear();
    return written;
  }
};

asio::awaitable<Status> write_buffer_job(std::shared_ptr<Output> out) {
  auto job = [out] { return out->write_buffer(); };
  auto written = co_await runtime::spawn_blocking(std::move(job));
  co_return written;
}

// The rest of the buffer, then the file's data to disk.
asio::awaitable<Status> durable_job(std::shared_ptr<Output> out) {
  auto job = [out]() -> Status {
    TESSORA_TRY(out->write_buffer());
    return out->temp.file().sync();
  };
  auto done = co_await runtime::spawn_blocking(std::move(job));
  co_return or_background_failure(std::move(done));
}

// "step" and "glb": the request body frame by frame into the file; the next frame is read only
// after the write before it has finished, so a body is never held whole.
asio::awaitable<Status> write_body(std::shared_ptr<Output> out, net::Request& req, bool compact) {
  StepCompactor compactor;  // fresh for every save
  std::uint64_t total = 0;
  while (true) {
    auto frame = co_await req.read_frame();
    if (!frame) co_return std::move(frame).error();
    if (frame->empty()) break;
    total += frame->size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame->data());
    if (compact) {
      compactor.feed({bytes, frame->size()}, out->buffer);
    } else {
      out->buffer.insert(out->buffer.end(), bytes, bytes + frame->size());
    }
    if (out->buffer.size() >= kSaveBufferBytes) {
      auto written = co_await write_buffer_job(out);
      if (!written) co_return written;
    }
  }
  // An empty body, or STEP text that ends inside a string or a comment, is not a whole export.
  if (total == 0 || !compactor.is_complete()) co_return Error::msg(std::string(kIncompleteExportText));
  auto durable = co_await durable_job(out);
  co_return durable;
}

// "copy" and "frame": the STEP source through the buffer, with the frame's text inserted at its
// offset. The source is read by position and checked at every read: Linux cannot keep writers
// off it, and a rewrite in the middle would make a corrupt file.
Status copy_step(Output& out, const platform::File& source, const platform::FileStat& expected,
                 const std::optional<FrameInsertion>& insertion) {
  auto& buffer = out.buffer;
  std::uint64_t position = 0;
  // Reads up to `limit` bytes at `position` into the free part of the buffer.
  auto read_some = [&](std::uint64_t limit) -> Result<std::size_t> {
    if (buffer.size() >= kSaveBufferBytes) TESSORA_TRY(out.write_buffer());
    const std::size_t used = buffer.size();
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kSaveBufferBytes - used, limit));
    buffer.resize(used + room);
    auto n = read_unchanged(source, position, std::as_writable_bytes(std::span(buffer.data() + used, room)), expected);
    buffer.resize(used + (n ? *n : 0));
    if (n) position += *n;
    return n;
  };
  if (insertion) {
    while (position < insertion->offset) {
      auto n = read_some(insertion->offset - position);
      if (!n) return std::move(n).error();
      if (*n == 0) return Error::msg(std::string(kShortSourceText));
    }
    buffer.insert(buffer.end(), insertion->text.begin(), insertion->text.end());
  }
  while (true) {
    auto n = read_some(kSaveBufferBytes);
    if (!n) return std::move(n).error();
    if (*n == 0) break;
  }
  TESSORA_TRY(out.write_buffer());
  return out.temp.file().sync();
}

asio::awaitable<Status> copy_step_job(std::shared_ptr<Output> out, StepSource source,
                                      std::optional<FrameInsertion> insertion) {
  auto dup = duplicate_file(*source.file);
  if (!dup) co_return std::move(dup).error();
  auto file = std::make_shared<const platform::File>(std::move(*dup));
  auto job = [out, file, expected = source.stat, insertion = std::move(insertion)] {
    return copy_step(*out, *file, expected, insertion);
  };
  auto copied = co_await runtime::spawn_blocking(std::move(job));
  co_return copied;
}

// The temporary file takes the target's name; then the folder is made durable too. (A failed
// folder flush after the rename is not reported: the target has been replaced by then.)
asio::awaitable<Status> rename_job(std::shared_ptr<Output> out, fs::path target) {
  auto job = [out, target]() -> Status {
    out->temp.file().close();
    TESSORA_TRY(platform::rename_replace(out->temp.path(), target));
    (void)platform::sync_folder(target.parent_path());
    return Status();
  };
  auto renamed = co_await runtime::spawn_blocking(std::move(job));
  co_return or_background_failure(std::move(renamed));
}

// "frame": the body, at most 4096 bytes, as a JSON array of 12 numbers.
asio::awaitable<Result<FrameMatrix>> read_frame_matrix(net::Request& req) {
  std::string body;
  try {
    body = co_await req.read_body(kFrameBodyLimit);
  } catch (const net::Rejection& refused) {
    co_return Error::msg(refused.text());  // answered 400 like every failed save
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    co_return Error::msg(e.what());
  }
  if (!value.is_array() || value.size() != 12 ||
      !std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_number(); })) {
    co_return Error::msg("좌표계 행렬은 숫자 12개의 JSON 배열이어야 합니다. 받은 값: " +
                         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  FrameMatrix matrix{};
  for (std::size_t i = 0; i < matrix.size(); ++i) matrix[i] = value[i].get<double>();
  co_return matrix;
}

// Where the frame goes into the document's STEP text; none when the text's structure is not
// recognised.
asio::awaitable<Result<std::optional<FrameInsertion>>> find_frame_insertion(
    std::shared_ptr<const solidworks::Services> services, StepSource source, FrameMatrix matrix) {
  auto unchanged = check_source_unchanged(source);
  if (!unchanged) co_return std::move(unchanged).error();
  auto dup = duplicate_file(*source.file);
  if (!dup) co_return std::move(dup).error();
  auto file = std::make_shared<platform::File>(std::move(*dup));
  auto job = [services, file, matrix] { return services->add_coordinate_frame(std::move(*file), 0, matrix); };
  auto found = co_await runtime::spawn_blocking(std::move(job));
  co_return found;
}

// The target the user chose, none when cancelled. zenity adds no extension to a name typed
// without one: we add it, and when a file of that name exists the dialog asks again with it,
// so that its question before replacing a file covers the name we made.
asio::awaitable<Result<std::optional<fs::path>>> choose_target(std::string name, bool glb) {
  while (true) {
    auto job = [name, glb] { return file_dialog(true, name, glb); };
    auto chosen = co_await runtime::spawn_blocking(std::move(job));
    if (!chosen) co_return std::move(chosen).error();
    if (chosen->empty()) co_return std::optional<fs::path>();
    fs::path target = chosen->front();
    if (solidworks::is_solidworks_path(target)) co_return Error::msg(std::string(kSolidWorksTargetText));
    if (path_extension(target)) co_return std::optional<fs::path>(std::move(target));
    target += glb ? ".glb" : ".step";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) co_return std::optional<fs::path>(std::move(target));
    name = target.string();
  }
}

asio::awaitable<Result<net::Response>> save_document(std::shared_ptr<DocumentStore> store, std::uint64_t id,
                                                     std::string kind_text, net::Request& req) {
  const auto kind = parse_save_kind(kind_text);
  if (!kind) co_return Error::msg(std::string(kUnknownSaveKindText));
  auto found = co_await store->get(id);
  if (!found) co_return std::move(found).error();
  std::shared_ptr<Document> document = std::move(*found);

  // "frame" learns before any dialog whether the STEP text can take the frame.
  std::optional<StepSource> frame_source;
  std::optional<FrameInsertion> insertion;
  if (kind == SaveKind::Frame) {
    auto matrix = co_await read_frame_matrix(req);
    if (!matrix) co_return std::move(matrix).error();
    auto source = co_await document->source_step();
    if (!source) co_return std::move(source).error();
    auto found_insertion = co_await find_frame_insertion(document->shared_services(), *source, *matrix);
    if (!found_insertion) co_return std::move(found_insertion).error();
    if (!*found_insertion) {
      Json rewrite = Json::object();
      rewrite["rewrite"] = true;
      co_return net::Response::json(rewrite);
    }
    frame_source = std::move(*source);
    insertion = std::move(**found_insertion);
  }

  const bool glb = kind == SaveKind::Glb;
  auto target = co_await choose_target(suggested_name(document->path(), *kind), glb);
  if (!target) co_return std::move(target).error();
  if (!*target) co_return net::Response::json(nlohmann::json(nullptr));

  // From here on a failure removes the temporary file and leaves the target as it was.
  auto temp = create_temp_file(**target);
  if (!temp) co_return std::move(temp).error();
  auto out = std::make_shared<Output>(std::move(*temp));
  // Before the answer goes out, whatever the outcome: the jobs may hold `out` a little longer.
  struct RemoveTemporary {
    Output& out;
    ~RemoveTemporary() { out.temp.remove(); }
  } remove_temporary{*out};
  Status written;
  if (kind == SaveKind::Step || kind == SaveKind::Glb) {
    written = co_await write_body(out, req, kind == SaveKind::Step);
  } else {
    if (!frame_source) {
      auto source = co_await document->source_step();
      if (!source) co_return std::move(source).error();
      frame_source = std::move(*source);
    }
    written = co_await copy_step_job(out, std::move(*frame_source), std::move(insertion));
  }
  if (!written) co_return std::move(written).error();
  auto renamed = co_await rename_job(out, **target);
  if (!renamed) co_return std::move(renamed).error();

  auto response = net::Response::json(nlohmann::json(path_text(**target)));
  if (kind == SaveKind::Copy || kind == SaveKind::Frame) {
    auto filled = document->filled_source_step();
    if (filled && filled->geometry_warning) response.header("x-cad-geometry-warning", "1");
  }
  co_return response;
}

}  // namespace

std::optional<SaveKind> parse_save_kind(std::string_view text) {
  if (text == "step") return SaveKind::Step;
  if (text == "copy") return SaveKind::Copy;
  if (text == "glb") return SaveKind::Glb;
  if (text == "frame") return SaveKind::Frame;
  return std::nullopt;
}

std::string suggested_name(const fs::path& document, SaveKind kind) {
  const std::string name = document.filename().native();
  std::string stem = name;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
  }
  return to_valid_utf8(stem) + "_simplified." + (kind == SaveKind::Glb ? "glb" : "step");
}

net::Handler save_document_handler(std::shared_ptr<DocumentStore> store) {
  return [store](net::Request& req) { return save_document(store, req.u64("id"), req.param("kind"), req); };
}

}  // namespace tessora::host
