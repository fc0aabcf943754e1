/*
 * Answers the HTTP requests about open documents: listing, choosing, closing, adding a companion,
 * and sending STEP source, a preview or selected shapes. The handler factories at the end return
 * closures that share the document store and start one of the coroutines in the unnamed namespace.
 * Those for a single document's content look it up by id, await what they need and turn the first
 * failure into the answer. Preview and shapes also hold the result of `check_unchanged` until
 * their answer is built. The open dialog, the preview read and the shape export run on the
 * blocking pool.
 */
#include "host/document_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/path_names.hpp"
#include "host/file_stream.hpp"
#include "runtime/runtime.hpp"

namespace tessora::host {

namespace asio = boost::asio;
namespace http = net::http;
using solidworks::Combined;
using solidworks::Components;
using solidworks::LinkedStep;
using solidworks::ShapeKey;

namespace {

// What a select whose client has gone answers (nobody reads it).
constexpr std::string_view kClientGoneText = "the client closed the connection";

// Handlers are coroutine functions taking their state by value: the coroutine frame then owns
// what it uses instead of borrowing the closure that built it.

net::Task list_documents(std::shared_ptr<DocumentStore> store) {
  auto records = co_await store->list();
  co_return net::Response::json(records);
}

// The user's choice: from the picker thread, or, when it cannot be reached or went away
// without answering, from an open dialog of our own on the blocking pool. A requester that
// closes its connection while it waits for its turn drops its request, so the picker shows
// no dialog for it.
asio::awaitable<Result<Paths>> choose_files(std::shared_ptr<StepPicker> picker, net::Request& request) {
  if (picker) {
    auto [reply, answer] = runtime::make_oneshot<StepPicker::Reply>();
    if (picker->send(std::move(reply))) {
      using namespace asio::experimental::awaitable_operators;
      // Whichever side finishes first cancels the other: index 0 is the picker's answer, index 1
      // the closed connection. Returning on index 1 destroys `answer`, the receiving end of the
      // request.
      auto got = co_await (answer.receive() || request.client_gone());
      if (got.index() == 1) co_return Error(ErrorKind::Other, std::string(kClientGoneText));
      // An empty optional means the reply end went away unanswered; control then falls out of both
      // blocks to the dialog below.
      if (auto& answered = std::get<0>(got)) co_return std::move(*answered);
    }
  }
  auto job = [] { return file_dialog(false, "", false); };
  auto picked = co_await runtime::spawn_blocking(std::move(job));
  co_return picked;
}

// `request` is a reference used across a suspension, so it must outlive this task.
net::Task open_chosen(std::shared_ptr<DocumentStore> store, std::shared_ptr<StepPicker> picker,
                      net::Request& request) {
  auto paths = co_await choose_files(std::move(picker), request);
  if (!paths) co_return std::move(paths).error();
  Json records = Json::array();
  // One file that fails to open does not stop the rest: it gets a record with `fileName` and
  // `error` in its place. Three paths with a bad second one give three records in the order
  // chosen, and the answer still succeeds.
  for (auto& path : *paths) {
    auto opened = store->open(path);
    if (!opened) {
      Json failure = Json::object();
      failure["fileName"] = file_name_text(path);
      failure["error"] = opened.error().message();
      records.push_back(std::move(failure));
      continue;
    }
    records.push_back(co_await store->add(std::move(*opened)));
  }
  co_return net::Response::json(records);
}

net::Task close_document(std::shared_ptr<DocumentStore> store, std::uint64_t id) {
  co_await store->remove(id);
  co_return net::Response::empty(http::status::ok);
}

// The companion becomes a document of its own in the store, and the answer is its record, not that
// of document `id`.
net::Task add_companion(std::shared_ptr<DocumentStore> store, std::uint64_t id, std::string extension) {
  auto document = co_await store->get(id);
  if (!document) co_return std::move(document).error();
  auto companion = companion_path((*document)->path(), extension);
  if (!companion) co_return Error::msg(std::string(kNoCompanionText));
  auto opened = store->open(*companion);
  if (!opened) co_return std::move(opened).error();
  auto record = co_await store->add(std::move(*opened));
  co_return net::Response::json(record);
}

net::Task send_source(std::shared_ptr<DocumentStore> store, std::uint64_t id) {
  auto document = co_await store->get(id);
  if (!document) co_return std::move(document).error();
  auto step = co_await (*document)->source_step();
  if (!step) co_return std::move(step).error();
  auto response = file_response(*step);
  if (!response) co_return response;
  // This call is not awaited, unlike `assembly_source`, so the header appears only when the
  // assembly source is already known to be a linked STEP file. Its absence does not prove that
  // there is no link.
  auto assembly = (*document)->filled_assembly_source();
  if (assembly && std::holds_alternative<LinkedStep>(*assembly)) response->header("x-cad-companion", "1");
  co_return response;
}

net::Task send_preview(std::shared_ptr<DocumentStore> store, std::uint64_t id) {
  auto found = co_await store->get(id);
  if (!found) co_return std::move(found).error();
  // This shared pointer keeps the document alive across the awaits below, even if a close request
  // removes it from the store meanwhile.
  std::shared_ptr<Document> document = std::move(*found);
  // Held until the answer is built, so that the file cannot be swapped while it is read.
  auto held = document->check_unchanged();
  if (!held) co_return std::move(held).error();
  auto source = co_await document->assembly_source();
  if (!source) co_return std::move(source).error();
  // The precise geometry is in another file, which the text names. The status is the same 422 that
  // an Unsupported preview gets below.
  if (auto* linked = std::get_if<LinkedStep>(&*source)) {
    co_return net::Response::text(http::status::unprocessable_entity,
                                  "같은 폴더의 " + linked->file_name + "에서 정밀 형상을 읽습니다.");
  }
  const auto* components = std::get_if<Components>(&*source);
  // False only for components whose `resolved` is null. A combined part makes `components` null
  // and so counts as true.
  const bool deserves_preparation = !components || components->resolved != nullptr;

  // The combined part's stored display goes to the first preview that asks.
  std::optional<solidworks::EncodedBundle> bundle;
  if (auto* combined = std::get_if<Combined>(&*source)) bundle = combined->part->take_display();
  // Reached with no bundle for plain components, and for a combined part whose display was already
  // taken; both read the preview from the document's own path.
  if (!bundle) {
    auto services = document->shared_services();
    auto path = document->path();
    // The job owns copies of the services pointer and the path, so it borrows nothing from this
    // frame while it runs on another thread.
    auto job = [services, path] { return services->read_preview_bundle(path); };
    auto read = co_await runtime::spawn_blocking(std::move(job));
    std::optional<Error> failure;
    if (!read) {
      failure = std::move(read).error();
    } else if (!*read) {
      failure = Error(ErrorKind::Unsupported, std::string(kNoStoredDisplayText));
    }
    if (failure) {
      // Unsupported tells the editor to read the STEP text instead.
      const auto status = failure->kind() == ErrorKind::Unsupported ? http::status::unprocessable_entity
                                                                     : http::status::bad_request;
      co_return net::Response::text(status, failure->message());
    }
    document->offer_display_colors(std::move((*read)->colors));
    bundle = std::move((*read)->bundle);
  }

  // Preparation starts on the same executor and is not waited for, so it does not delay the
  // preview. It holds its own shared pointer to the document, and `detached` drops its result. It
  // is skipped once the source STEP is there.
  if (deserves_preparation && !document->filled_source_step()) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, prepare_document(document), asio::detached);
  }
  std::vector<std::vector<std::uint8_t>> parts;
  // Header first, then data: the body is these blocks in this order.
  parts.push_back(std::move(bundle->header));
  parts.push_back(std::move(bundle->data));
  co_return net::Response::blocks(std::move(parts), "");
}

// The shapes of `keys`, from the document's components or, failing that, its combined part.
asio::awaitable<Result<StepSource>> export_shapes(std::shared_ptr<Document> document, AssemblySource source,
                                                  std::vector<ShapeKey> keys) {
  // This test and the next must come before `std::get<Components>` below, which throws if the
  // variant holds another alternative.
  if (std::holds_alternative<LinkedStep>(source)) co_return Error::msg(std::string(kShapesOfLinkedStepText));
  const auto& services = document->services();
  if (auto* combined = std::get_if<Combined>(&source)) {
    auto part = combined->part;
    auto shapes = co_await services.combined_selection_shapes(std::move(part), std::move(keys));
    co_return shapes;
  }
  auto colors = co_await document->display_colors();
  if (!colors) co_return std::move(colors).error();
  auto shared = document->shared_services();
  // `keys` is copied rather than moved, because the combined part needs it again if this export
  // fails.
  auto job = [shared, path = document->path(), keys, resolved = std::get<Components>(source).resolved,
              colors = *colors] { return shared->export_selected_shapes(path, keys, resolved, colors); };
  auto exported = co_await runtime::spawn_blocking(std::move(job));
  if (exported) co_return exported;
  auto part = co_await document->combined_part();
  // When the fallback has no part either, the caller gets the error of the first export, not the
  // one from `combined_part`.
  if (!part) co_return exported;
  auto shapes = co_await services.combined_selection_shapes(std::move(part), std::move(keys));
  co_return shapes;
}

net::Task send_shapes(std::shared_ptr<DocumentStore> store, std::uint64_t id, std::vector<ShapeKey> keys) {
  auto found = co_await store->get(id);
  if (!found) co_return std::move(found).error();
  std::shared_ptr<Document> document = std::move(*found);
  auto held = document->check_unchanged();
  if (!held) co_return std::move(held).error();
  // Tested before the assembly source is awaited, so an empty selection costs no such work.
  if (keys.empty()) co_return Error::msg(std::string(kNoShapesChosenText));
  auto source = co_await document->assembly_source();
  if (!source) co_return std::move(source).error();
  auto shapes = co_await export_shapes(document, std::move(*source), std::move(keys));
  if (!shapes) co_return std::move(shapes).error();
  // The answer streams its own duplicate; our handle closes when `shapes` goes.
  auto response = file_response(*shapes);
  co_return response;
}

net::Task read_keys_and_send_shapes(std::shared_ptr<DocumentStore> store, net::Request& req) {
  // The id is taken before the body is awaited; the document is looked up only after the keys have
  // been read.
  const std::uint64_t id = req.u64("id");
  auto keys = co_await net::read_json<std::vector<ShapeKey>>(req);
  auto answer = co_await send_shapes(std::move(store), id, std::move(keys));
  co_return answer;
}

}  // namespace

// The file is opened before a response exists, so a failure to open it is returned as an error
// instead of breaking off a started answer. `source` is only borrowed for the call.
Result<net::Response> file_response(const StepSource& source) {
  auto body = FileBody::open(source);
  if (!body) return std::move(body).error();
  auto response = net::Response::stream(std::make_unique<FileBody>(std::move(*body)), "");
  if (source.geometry_warning) response.header("x-cad-geometry-warning", "1");
  return response;
}

net::Handler initial_documents(std::shared_ptr<DocumentStore> store) {
  return [store](net::Request&) { return list_documents(store); };
}

net::Handler select_documents(std::shared_ptr<DocumentStore> store, std::shared_ptr<StepPicker> picker) {
  return [store, picker](net::Request& request) { return open_chosen(store, picker, request); };
}

net::Handler delete_document(std::shared_ptr<DocumentStore> store) {
  // The id is read while the handler runs, so the coroutine gets a plain number and keeps no
  // reference to the request.
  return [store](net::Request& req) { return close_document(store, req.u64("id")); };
}

net::Handler open_companion(std::shared_ptr<DocumentStore> store) {
  return [store](net::Request& req) { return add_companion(store, req.u64("id"), req.param("extension")); };
}

net::Handler document_source(std::shared_ptr<DocumentStore> store) {
  return [store](net::Request& req) { return send_source(store, req.u64("id")); };
}

net::Handler document_preview(std::shared_ptr<DocumentStore> store) {
  return [store](net::Request& req) { return send_preview(store, req.u64("id")); };
}

net::Handler document_shapes(std::shared_ptr<DocumentStore> store) {
  // Here the request itself is passed on, since its body is still to be read; it must stay alive
  // until the task ends.
  return [store](net::Request& req) { return read_keys_and_send_shapes(store, req); };
}

}  // namespace tessora::host
