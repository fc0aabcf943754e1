// Requests and responses as route handlers see them. The server (server.hpp) parses the
// request line and headers, the router (router.hpp) picks the handler, and the handler pulls
// the request body itself and answers with a `Response` whose body is fixed or streamed.
//
// A handler is a coroutine `net::Task(net::Request&)`:
//
//   router.post("/api/documents/{id:u64}/shapes", [store](net::Request& req) -> net::Task {
//     std::uint64_t id = req.u64("id");        // already checked by the router (400 otherwise)
//     auto keys = co_await net::read_json<nlohmann::json>(req, 1 << 20);  // 415/400/422/413
//     auto doc = store->find(id);
//     if (!doc) co_return doc.error();          // any Error answers 400 text/plain, its text
//     co_return net::Response::stream(std::make_unique<ShapesSource>(*doc), "application/octet-stream");
//   });
//
// Per-route state (a store, a counter, a picker) is whatever the handler's closure captures.
// The router keeps each handler, and so its captures, alive while any of its requests runs;
// capture shared_ptrs rather than references, since the router may outlive the code that
// built it. HEAD is answered by the GET handler; the server drops the body (and any stream
// with what it holds) before sending the headers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tessora::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;

using Method = http::verb;

// A failure that is answered before or instead of the handler's own answer (a bad path
// parameter, a refused JSON body). Thrown from request helpers; the router answers it with
// its status and text as "text/plain; charset=utf-8".
class Rejection : public std::exception {
 public:
  Rejection(http::status status, std::string text) : status_(status), text_(std::move(text)) {}
  http::status status() const { return status_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  http::status status_;
  std::string text_;
};

// A response body produced block by block. The server asks for the next block only after the
// previous one has been written to the client, so a large body is never held whole.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next block. An empty block ends the body; an error aborts the response mid-body (the
  // connection is closed without the final chunk, so the client sees a truncated body).
  virtual asio::awaitable<Result<std::string>> next() = 0;
};

// Header names are lower case and are sent in the order they were added.
using Headers = std::vector<std::pair<std::string, std::string>>;

class Response {
 public:
  explicit Response(http::status status = http::status::ok) : status_(status) {}

  // No body (content-length 0, or none at all for 204 and 304).
  static Response empty(http::status status);
  // "text/plain; charset=utf-8".
  static Response text(http::status status, std::string body);
  // "application/json"; invalid UTF-8 in strings is replaced, never an exception.
  static Response json(const nlohmann::json& value, http::status status = http::status::ok);
  static Response json(const nlohmann::ordered_json& value, http::status status = http::status::ok);
  // An empty `content_type` sends no content type (bytes the client interprets itself).
  static Response bytes(std::string body, std::string_view content_type);
  // A body of bytes that live as long as the program (embedded files), sent without a copy.
  static Response borrowed(std::string_view static_bytes, std::string_view content_type);
  // A body of byte blocks sent one after another and never joined: an answer built in parts
  // (a bundle's header and its data block) costs no copy.
  static Response blocks(std::vector<std::vector<std::uint8_t>> blocks, std::string_view content_type);
  // A chunked body pulled from `source`; the headers go out before the first block is asked for.
  static Response stream(std::unique_ptr<BodySource> source, std::string_view content_type);
  // A server-sent event stream ("text/event-stream", "cache-control: no-cache"); `source`
  // yields whole events, see `sse_event`. It ends when the client ends its sending side (a
  // page closing its event source), unlike other answers, which a half-closed client still reads.
  static Response event_stream(std::unique_ptr<BodySource> source);
  // 400 with the error's text: how handlers answer their own failures.
  static Response error(const Error& error);

  // Adds a header; the name is lower-cased. CR, LF and NUL in the value become spaces so
  // that no value can split the header block.
  Response& header(std::string_view name, std::string_view value);

  http::status status() const { return status_; }
  const Headers& headers() const { return headers_; }
  // The value of the first header of that (lower-case) name.
  std::optional<std::string_view> find_header(std::string_view name) const;

  bool is_stream() const { return std::holds_alternative<std::unique_ptr<BodySource>>(body_); }
  // Whether the client's end of file ends the streamed body (event streams only).
  bool ends_at_client_eof() const { return ends_at_client_eof_; }
  // The fixed body (owned, borrowed or in blocks) as the pieces it is sent in; none for an
  // empty body or a streamed response.
  std::vector<std::string_view> fixed_parts() const;
  std::size_t fixed_size() const;
  std::unique_ptr<BodySource> take_stream();

 private:
  http::status status_;
  Headers headers_;
  using Blocks = std::vector<std::vector<std::uint8_t>>;
  std::variant<std::string, std::string_view, Blocks, std::unique_ptr<BodySource>> body_;
  bool ends_at_client_eof_ = false;
};

// One server-sent event with only a data field: "data: <line>\n" per line of `data`, then an
// empty line.
std::string sse_event(std::string_view data);

// What the server gives a request for reading its body.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual asio::awaitable<Result<std::string_view>> read_frame() = 0;
  // Completes when the client has closed its side of the connection; never while it only
  // sends more data. Not while a read_frame is pending.
  virtual asio::awaitable<void> peer_gone() = 0;
};

class Request {
 public:
  Request(const http::request_header<>& head, BodyReader* body);

  Method method() const { return head_->method(); }
  // The request target as sent, its path (no query) and its query ("" when none).
  std::string_view target() const { return head_->target(); }
  std::string_view path() const;
  std::string_view query() const;
  // A header's value (names compare case-insensitively).
  std::optional<std::string_view> header(std::string_view name) const;
  // Every value of a header, in the order received (a header may come on several lines).
  std::vector<std::string_view> header_values(std::string_view name) const;

  // Path parameters of the matched route, percent-decoded. `param` works for every kind;
  // `u64` only for a parameter declared "{name:u64}".
  const std::string& param(std::string_view name) const;
  std::uint64_t u64(std::string_view name) const;

  // The request body in frames as they arrive (content-length or chunked). An empty frame
  // means the body has ended; the view stays valid until the next call.
  asio::awaitable<Result<std::string_view>> read_frame();
  // The whole body; beyond `limit` bytes throws Rejection 413.
  asio::awaitable<std::string> read_body(std::size_t limit);

  // Completes when the client has closed the connection, so that a handler waiting for
  // something slow (the user at a dialog) can give up on a request nobody will read. Await it
  // raced against the wait (awaitable operator ||), never beside a body read.
  asio::awaitable<void> client_gone();

  // Used by the router.
  void set_params(std::vector<std::pair<std::string, std::string>> params) {
    params_ = std::move(params);
  }
  void set_u64(std::string_view name, std::uint64_t value) {
    numbers_.emplace_back(std::string(name), value);
  }

 private:
  const http::request_header<>* head_;
  BodyReader* body_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::pair<std::string, std::uint64_t>> numbers_;
};

using Task = asio::awaitable<Result<Response>>;
using Handler = std::function<Task(Request&)>;

// The texts of the JSON body reader (the start of each; the parser's own words follow).
inline constexpr std::string_view kJsonContentTypeText =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonSyntaxText = "Failed to parse the request body as JSON";
inline constexpr std::string_view kJsonDataText =
    "Failed to deserialize the JSON body into the target type";
inline constexpr std::size_t kDefaultJsonLimit = 2 * 1024 * 1024;

// True for "application/json" and "application/<anything>+json", parameters ignored.
bool is_json_content_type(std::string_view content_type);

// Reads the body as JSON and converts it to T. Refusals are thrown as Rejection: without a
// JSON content type 415, over `limit` 413, malformed JSON 400, JSON of another shape 422.
template <class T>
asio::awaitable<T> read_json(Request& req, std::size_t limit = kDefaultJsonLimit) {
  auto type = req.header("content-type");
  if (!type || !is_json_content_type(*type)) {
    throw Rejection(http::status::unsupported_media_type, std::string(kJsonContentTypeText));
  }
  std::string body = co_await req.read_body(limit);
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw Rejection(http::status::bad_request, std::string(kJsonSyntaxText) + ": " + e.what());
  }
  try {
    co_return doc.get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw Rejection(http::status::unprocessable_entity,
                    std::string(kJsonDataText) + ": " + e.what());
  }
}

}  // namespace tessora::net
