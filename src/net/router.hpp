// Maps a method and a path to a handler.
//
//   net::Router api;
//   api.get("/api/language", get_language)
//      .post("/api/language", set_language)
//      .del("/api/documents/{id:u64}", delete_document)
//      .get("/{*name}", serve_file);          // the rest of the path, may contain "/"
//   net::Router root;
//   root.get(token + "/", serve_page).nest(token, std::move(api));
//
// Patterns are split at "/". A segment is a literal (matched exactly and case-sensitively,
// on the undecoded path), "{name}" (one non-empty segment), "{name:u64}" (the same, then
// parsed as an unsigned 64-bit decimal; a failure answers 400 before the handler runs) or, last
// only, "{*name}" (the rest of the path). Parameters are percent-decoded. Literals beat
// parameters, parameters beat the catch-all, and a dead end falls back to the next choice.
// The query string plays no part.
//
// Answers of the router itself: 404 with an empty body when no pattern matches; 405 (with
// "allow") when the path matches but not the method. A HEAD request runs the GET handler and
// the server sends only its status and headers. Registration errors (two parameters of
// different names at one place, a method twice on one path) throw std::invalid_argument.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"

namespace tessora::net {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  Router& route(std::string_view pattern, Method method, Handler handler);
  Router& get(std::string_view pattern, Handler h) { return route(pattern, Method::get, std::move(h)); }
  Router& post(std::string_view pattern, Handler h) { return route(pattern, Method::post, std::move(h)); }
  Router& put(std::string_view pattern, Handler h) { return route(pattern, Method::put, std::move(h)); }
  Router& del(std::string_view pattern, Handler h) { return route(pattern, Method::delete_, std::move(h)); }

  // Adds every route of `inner` with `prefix` (e.g. "/<token>") in front of its pattern.
  Router& nest(std::string_view prefix, Router inner);

  // Answers one request: the handler's answer, a handler error as 400 text, a Rejection as
  // its status and text, or the router's own 404/405/400.
  asio::awaitable<Response> dispatch(Request& req) const;

 private:
  struct Node;
  struct Definition {
    std::string pattern;
    Method method;
    Handler handler;
  };
  std::vector<Definition> definitions_;  // kept for nest()
  std::unique_ptr<Node> root_;
};

// Percent-decoding of a path segment; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tessora::net
