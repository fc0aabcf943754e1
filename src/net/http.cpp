#include "net/http.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <stdexcept>

#include "base/text.hpp"

namespace tessora::net {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string dump(const auto& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Response Response::empty(http::status status) { return Response(status); }

Response Response::text(http::status status, std::string body) {
  Response r(status);
  r.header("content-type", "text/plain; charset=utf-8");
  r.body_ = std::move(body);
  return r;
}

Response Response::json(const nlohmann::json& value, http::status status) {
  Response r = bytes(dump(value), "application/json");
  r.status_ = status;
  return r;
}

Response Response::json(const nlohmann::ordered_json& value, http::status status) {
  Response r = bytes(dump(value), "application/json");
  r.status_ = status;
  return r;
}

Response Response::bytes(std::string body, std::string_view content_type) {
  Response r;
  if (!content_type.empty()) r.header("content-type", content_type);
  r.body_ = std::move(body);
  return r;
}

Response Response::borrowed(std::string_view static_bytes, std::string_view content_type) {
  Response r;
  r.header("content-type", content_type);
  r.body_ = static_bytes;
  return r;
}

Response Response::blocks(std::vector<std::vector<std::uint8_t>> blocks, std::string_view content_type) {
  Response r;
  if (!content_type.empty()) r.header("content-type", content_type);
  r.body_ = std::move(blocks);
  return r;
}

Response Response::stream(std::unique_ptr<BodySource> source, std::string_view content_type) {
  Response r;
  if (!content_type.empty()) r.header("content-type", content_type);
  r.body_ = std::move(source);
  return r;
}

Response Response::event_stream(std::unique_ptr<BodySource> source) {
  Response r = stream(std::move(source), "text/event-stream");
  r.header("cache-control", "no-cache");
  r.ends_at_client_eof_ = true;
  return r;
}

Response Response::error(const Error& error) { return text(http::status::bad_request, error.message()); }

Response& Response::header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    throw std::invalid_argument("invalid header name: " + std::string(name));
  }
  std::string lower = ascii_lowercase(name);
  std::string clean(value);
  std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  headers_.emplace_back(std::move(lower), std::move(clean));
  return *this;
}

std::optional<std::string_view> Response::find_header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string_view> Response::fixed_parts() const {
  std::vector<std::string_view> parts;
  auto add = [&](std::string_view part) {
    if (!part.empty()) parts.push_back(part);
  };
  if (const auto* text = std::get_if<std::string>(&body_)) add(*text);
  if (const auto* view = std::get_if<std::string_view>(&body_)) add(*view);
  if (const auto* blocks = std::get_if<Blocks>(&body_)) {
    for (const auto& block : *blocks) add({reinterpret_cast<const char*>(block.data()), block.size()});
  }
  return parts;
}

std::size_t Response::fixed_size() const {
  std::size_t size = 0;
  for (std::string_view part : fixed_parts()) size += part.size();
  return size;
}

std::unique_ptr<BodySource> Response::take_stream() {
  auto* source = std::get_if<std::unique_ptr<BodySource>>(&body_);
  if (!source) return nullptr;
  auto out = std::move(*source);
  body_ = std::string();
  return out;
}

std::string sse_event(std::string_view data) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

Request::Request(const http::request_header<>& head, BodyReader* body) : head_(&head), body_(body) {}

std::string_view Request::path() const {
  std::string_view t = target();
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target();
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& field : *head_) {
    if (ascii_equal_ignoring_case(field.name_string(), name)) return trim(field.value());
  }
  return std::nullopt;
}

std::vector<std::string_view> Request::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& field : *head_) {
    if (ascii_equal_ignoring_case(field.name_string(), name)) values.push_back(trim(field.value()));
  }
  return values;
}

const std::string& Request::param(std::string_view name) const {
  for (const auto& [n, v] : params_) {
    if (n == name) return v;
  }
  throw std::out_of_range("no path parameter " + std::string(name));
}

std::uint64_t Request::u64(std::string_view name) const {
  for (const auto& [n, v] : numbers_) {
    if (n == name) return v;
  }
  throw std::out_of_range("no u64 path parameter " + std::string(name));
}

asio::awaitable<Result<std::string_view>> Request::read_frame() {
  if (!body_) co_return std::string_view();
  auto frame = co_await body_->read_frame();
  co_return frame;
}

asio::awaitable<void> Request::client_gone() {
  if (body_) {
    co_await body_->peer_gone();
    co_return;
  }
  // A request without a connection never sees its client go.
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::string> Request::read_body(std::size_t limit) {
  static constexpr std::string_view kTooLarge = "Failed to buffer the request body: length limit exceeded";
  if (auto length = header("content-length")) {
    std::uint64_t n = 0;
    bool digits = !length->empty() && std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && length->size() <= 19) n = std::stoull(std::string(*length));
    if (!digits || length->size() > 19 || n > limit) throw Rejection(http::status::payload_too_large, std::string(kTooLarge));
  }
  std::string body;
  while (true) {
    auto frame = co_await read_frame();
    if (!frame) {
      throw Rejection(http::status::bad_request, "Failed to read the request body: " + frame.error().message());
    }
    if (frame->empty()) break;
    if (body.size() + frame->size() > limit) throw Rejection(http::status::payload_too_large, std::string(kTooLarge));
    body.append(*frame);
  }
  co_return body;
}

bool is_json_content_type(std::string_view content_type) {
  std::string_view mime = trim(content_type.substr(0, content_type.find(';')));
  auto slash = mime.find('/');
  if (slash == std::string_view::npos || !ascii_equal_ignoring_case(mime.substr(0, slash), "application")) return false;
  std::string_view sub = mime.substr(slash + 1);
  if (ascii_equal_ignoring_case(sub, "json")) return true;
  return sub.size() > 5 && ascii_equal_ignoring_case(sub.substr(sub.size() - 5), "+json");
}

}  // namespace tessora::net
