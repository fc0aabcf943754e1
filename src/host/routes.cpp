#include "host/routes.hpp"

#include "desktop/language.hpp"
#include "host/document_routes.hpp"
#include "host/editor_files.hpp"
#include "host/save.hpp"

namespace tessora::host {

namespace http = net::http;

net::Handler get_language() {
  return [](net::Request&) -> net::Task {
    auto code = desktop::read_language(kAppName, "ko");
    co_return net::Response::json(nlohmann::json(std::string(code)));
  };
}

net::Handler set_language() {
  return [](net::Request& req) -> net::Task {
    auto code = co_await net::read_json<std::string>(req, 64 * 1024);
    auto stored = desktop::write_language(kAppName, code);
    if (!stored) co_return net::Response::text(http::status::internal_server_error, stored.error().message());
    co_return net::Response::empty(http::status::no_content);
  };
}

net::Router build_router(std::string_view token, const ServerState& state) {
  // Built once per start; both page routes answer the same text.
  auto page = std::make_shared<const std::string>(make_page_text());

  // The routes below the token, in the order of the route table. Handlers of other areas
  // join at their place in the table with a function of their own, for example
  // add_document_routes(api, ...) between the session route and the alive route.
  net::Router api;
  api.get("/index.html", serve_index_page(page));
  api.get("/api/language", get_language());
  api.post("/api/language", set_language());
  api.get("/app.ico", serve_app_icon());
  api.get("/qen-localize.js", serve_localize_script());
  api.get("/api/session", open_session(state.sessions, state.timings.heartbeat));
  api.get("/api/initial", initial_documents(state.documents));
  api.post("/api/select", select_documents(state.documents, state.picker));
  api.del("/api/documents/{id:u64}", delete_document(state.documents));
  api.get("/api/documents/{id:u64}/source", document_source(state.documents));
  api.get("/api/documents/{id:u64}/preview", document_preview(state.documents));
  api.post("/api/documents/{id:u64}/shapes", document_shapes(state.documents));
  api.post("/api/documents/{id:u64}/companion/{extension}", open_companion(state.documents));
  api.post("/api/documents/{id:u64}/save/{kind}", save_document_handler(state.documents));
  api.post("/api/alive", mark_alive(state.alive));
  api.post("/api/close", mark_closing(state.alive));
  api.get("/{*name}", serve_embedded_file());  // every other GET path under the token

  // The outer router: the page at the token with its closing "/"; everything else outside
  // the token, and the token without "/", is answered 404.
  net::Router root;
  root.get(std::string(token) + "/", serve_index_page(page));
  root.nest(token, std::move(api));
  return root;
}

}  // namespace tessora::host
