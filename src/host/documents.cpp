/*
 * Turns files on disk into open documents, makes their STEP text when it is first needed, and
 * keeps them in a store by id. A request for the text enters at `source_step`, which answers from
 * its cell or asks `assembly_source` what the document consists of. A linked STEP file is then
 * served directly; otherwise `convert_to_step` fills the cell, drawing on the colours and, if need
 * be, a combined part. The store shares ownership of its documents, so one that is removed lives
 * on until the requests using it have finished.
 */
#include "host/documents.hpp"

#include <array>

#include "base/path_names.hpp"
#include "runtime/runtime.hpp"
#include "solidworks/path_names.hpp"

namespace tessora::host {

namespace asio = boost::asio;
using runtime::spawn_blocking;
using solidworks::Combined;
using solidworks::Components;
using solidworks::LinkedStep;

bool is_sldasm_path(const fs::path& path) { return has_extension(path, "sldasm"); }

std::optional<fs::path> companion_path(const fs::path& document, std::string_view extension) {
  // A STEP document has no companions, so its record carries an empty array.
  if (!solidworks::is_solidworks_path(document)) return std::nullopt;
  if (extension != "step" && extension != "stp") return std::nullopt;
  return solidworks::sibling_with_extension(document, extension);
}

Document::Document(fs::path path, platform::FileStat opened, bool is_solidworks,
                   std::shared_ptr<const solidworks::Services> services)
    : path_(std::move(path)), opened_(opened), is_solidworks_(is_solidworks), services_(std::move(services)) {}

Result<std::shared_ptr<Document>> Document::open(fs::path path,
                                                 std::shared_ptr<const solidworks::Services> services) {
  const bool is_solidworks = solidworks::is_solidworks_path(path);
  const bool is_step = has_extension(path, "step") || has_extension(path, "stp");
  if (!is_solidworks && !is_step) return Error::msg(std::string(kUnsupportedExtensionText));

  auto file = platform::File::open_read(path);
  if (!file) return std::move(file).error();
  // Taken from the open handle rather than from the path, so the recorded state belongs to the
  // very file that was opened.
  auto stat = file->stat();
  if (!stat) return std::move(stat).error();

  // Plain `new`, because `std::make_shared` cannot reach the private constructor. `path` is moved
  // only here, after its last use.
  std::shared_ptr<Document> doc(new Document(std::move(path), *stat, is_solidworks, std::move(services)));
  if (is_step) {
    // The STEP file is its own STEP text, kept open for the document's life.
    doc->source_step_.offer(StepSource{std::make_shared<const platform::File>(std::move(*file)), *stat, false});
  }
  return doc;
}

Result<platform::File> Document::check_unchanged() const {
  if (!is_solidworks_) return Error::msg(std::string(kNotSolidWorksText));
  auto file = platform::File::open_read(path_);
  if (!file) return std::move(file).error();
  auto stat = file->stat();
  if (!stat) return std::move(stat).error();
  // The state compared is that of the new handle, and that same handle is returned, so the caller
  // holds the file that passed the comparison.
  if (*stat != opened_) return Error::msg(std::string(kChangedFileText));
  return std::move(*file);
}

std::optional<Json> Document::companion_json(std::string_view extension) const {
  auto companion = companion_path(path_, extension);
  if (!companion) return std::nullopt;
  Json record = Json::object();
  record["extension"] = std::string(extension);
  record["fileName"] = file_name_text(*companion);
  record["sourcePath"] = path_text(*companion);
  return record;
}

Json Document::to_json(std::uint64_t id) const {
  Json record = Json::object();
  record["documentId"] = id;
  record["fileName"] = file_name_text(path_);
  record["sourcePath"] = path_text(path_);
  // The size recorded at opening; it stays the same even if the file has grown since.
  record["sourceBytes"] = opened_.size;
  record["solidWorks"] = is_solidworks_;
  Json companions = Json::array();
  // The order is fixed: with both files present the "step" record comes before the "stp" one, and
  // with only a ".stp" file the array has one record.
  for (std::string_view ext : {"step", "stp"}) {
    if (auto companion = companion_json(ext)) companions.push_back(std::move(*companion));
  }
  record["companions"] = std::move(companions);
  return record;
}

namespace {

// A cell's fill that runs `call(services, path)` as one blocking job.
template <class Call>
auto blocking_fill(std::shared_ptr<const solidworks::Services> services, fs::path path, Call call) {
  // The outer lambda goes to the cell and the inner one to the blocking pool. The job gets its own
  // copies of the services pointer and the path, so it does not depend on the document or on this
  // lambda while it runs.
  return [services = std::move(services), path = std::move(path), call] {
    auto job = [services, path, call] { return call(*services, path); };
    return spawn_blocking(std::move(job));
  };
}

}  // namespace

asio::awaitable<Result<SharedDisplayColors>> Document::display_colors() {
  auto fill = blocking_fill(services_, path_, [](const solidworks::Services& services, const fs::path& path) {
    return services.read_display_colors(path);
  });
  auto colors = co_await display_colors_.get_or_fill(std::move(fill));
  co_return colors;
}

asio::awaitable<Result<AssemblySource>> Document::assembly_source() {
  if (!is_sldasm_path(path_)) {
    // A part or a STEP document: nothing to load.
    assembly_source_.offer(Components{});
    // Returned whether or not the offer was taken. A default `Components` leads `convert_to_step`
    // to the plain export, without resolved parts.
    co_return AssemblySource(Components{});
  }
  auto fill = blocking_fill(services_, path_, [](const solidworks::Services& services, const fs::path& path) {
    return services.load_assembly_source(path);
  });
  auto source = co_await assembly_source_.get_or_fill(std::move(fill));
  co_return source;
}

asio::awaitable<std::shared_ptr<CombinedPart>> Document::combined_part() {
  if (!is_sldasm_path(path_)) co_return nullptr;
  // "None" fails the fill so that nothing is kept and a later call looks again.
  auto fill = blocking_fill(services_, path_, [](const solidworks::Services& services, const fs::path& path)
                                                  -> Result<std::shared_ptr<CombinedPart>> {
    auto found = services.load_combined_part(path);
    if (!found) return Error::msg("no combined part");
    return found;
  });
  auto part = co_await combined_part_.get_or_fill(std::move(fill));
  // Whatever made the fill fail, the caller sees only null, so the "no combined part" text goes no
  // further.
  if (!part) co_return nullptr;
  co_return std::move(*part);
}

asio::awaitable<Result<StepSource>> Document::source_step() {
  // `open` has already filled this cell for a STEP document, so the steps below concern SolidWorks
  // documents.
  if (auto filled = source_step_.get()) co_return std::move(*filled);
  auto source = co_await assembly_source();
  if (!source) co_return std::move(source).error();
  // The STEP file beside an assembly is served as it is, and the cell stays empty.
  if (auto* linked = std::get_if<LinkedStep>(&*source)) co_return linked->step;

  // Keeps the document alive while the conversion runs, even if the store removes it meanwhile.
  auto self = shared_from_this();
  // `convert_to_step` takes the source by value, so its coroutine owns a copy and does not refer
  // back to this capture.
  auto fill = [self, source = std::move(*source)]() { return self->convert_to_step(source); };
  auto step = co_await source_step_.get_or_fill(std::move(fill));
  co_return step;
}

// Tries up to three ways in order: the combined part that the assembly source already names, an
// export from the document with its resolved components and colours, and, when that export fails,
// a combined part looked up separately. It does not write to the STEP cell itself; the value it
// returns is what `source_step` fills the cell with.
asio::awaitable<Result<StepSource>> Document::convert_to_step(AssemblySource source) {
  // Held until the conversion ends, so the file cannot be swapped for another meanwhile.
  auto held = check_unchanged();
  // A file that is gone or has changed since opening ends here, before any conversion starts.
  if (!held) co_return std::move(held).error();

  if (auto* combined = std::get_if<Combined>(&source)) {
    auto part = combined->part;
    auto step = co_await services_->combined_assembly_step(std::move(part));
    co_return step;
  }
  // `source_step` has dealt with a linked STEP file and the branch above with a combined part, so
  // `Components` is expected here. `std::get` throws on any other alternative.
  auto resolved = std::get<Components>(source).resolved;
  auto colors = co_await display_colors();
  if (!colors) co_return std::move(colors).error();
  auto services = services_;
  auto path = path_;
  // Captures copies only, so the blocking thread never reads members of the document.
  auto job = [services, path, resolved, colors = *colors] {
    return services->export_document_step(path, resolved, colors);
  };
  auto exported = co_await spawn_blocking(std::move(job));
  if (exported) co_return exported;

  auto part = co_await combined_part();
  // The export's own error is returned, since it tells more than the lack of a combined part. A
  // part that is not an assembly always ends here when its export fails. If a combined part is
  // found but its conversion fails, that later error is the one reported.
  if (!part) co_return exported;
  auto step = co_await services_->combined_assembly_step(std::move(part));
  co_return step;
}

asio::awaitable<Json> DocumentStore::add(std::shared_ptr<Document> document) {
  auto lock = co_await mutex_.lock();
  const std::uint64_t id = ++next_id_;
  // Built before the pointer is moved into the map on the next line, which leaves `document` null.
  Json record = document->to_json(id);
  documents_.emplace(id, std::move(document));
  co_return record;
}

asio::awaitable<Result<std::shared_ptr<Document>>> DocumentStore::get(std::uint64_t id) {
  auto lock = co_await mutex_.lock();
  auto it = documents_.find(id);
  if (it == documents_.end()) co_return Error::msg(std::string(kClosedDocumentText));
  co_return it->second;
}

asio::awaitable<void> DocumentStore::remove(std::uint64_t id) {
  std::shared_ptr<Document> removed;
  {
    auto lock = co_await mutex_.lock();
    auto it = documents_.find(id);
    // An unknown id is not an error, so closing the same document twice does no harm.
    if (it == documents_.end()) co_return;
    removed = std::move(it->second);
    documents_.erase(it);
  }
  // `removed` goes here, after the lock: the last release may close files.
}

asio::awaitable<Json> DocumentStore::list() {
  auto lock = co_await mutex_.lock();
  Json records = Json::array();
  for (const auto& [id, document] : documents_) records.push_back(document->to_json(id));
  co_return records;
}

asio::awaitable<void> prepare_document(std::shared_ptr<Document> document) {
  // True at once for a STEP document, and for a SolidWorks one whose text has already been made.
  if (document->filled_source_step()) co_return;
  // The same chain as a request for the STEP text; a linked STEP file needs nothing.
  auto outcome = co_await document->source_step();
  (void)outcome;
}

}  // namespace tessora::host
