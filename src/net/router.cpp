/*
 * Keeps routes in a tree with one level per path segment and runs the handler that a request's
 * path and method select. Registration splits a pattern, walks or creates the nodes and puts the
 * handler on the last one, with a second copy in a flat list from which nesting registers
 * everything again under a prefix. Dispatch splits the path the same way, searches the tree with
 * backtracking while collecting parameters, then picks the method, converts the parameters and
 * awaits the handler. Splitting comes before percent-decoding, so an encoded slash never creates a
 * new segment.
 */
#include "net/router.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace tessora::net {

namespace {

// Empty segments are kept: "/a//b/" gives "a", "", "b", "", and "/" gives one empty segment, so
// "/a" and "/a/" are different routes. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string method_name(Method m) { return std::string(http::to_string(m)); }

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%41" the digits give 4 * 16 + 1 = 65, the letter "A". Together with the loop's own
        // increment, the skip of 2 passes all three characters, so decoded output is never decoded
        // again.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Router::Node {
  // The transparent std::less<> lets a string_view segment be looked up without building a
  // std::string.
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  std::string param_name;
  bool param_u64 = false;
  std::unique_ptr<Node> rest;  // the catch-all; a leaf
  std::string rest_name;
  std::vector<std::pair<Method, Handler>> methods;

  // The pointer goes into the methods vector, so adding a method to this node can invalidate it.
  // Dispatch holds it while the handler runs.
  const Handler* find(Method m) const {
    for (const auto& [method, handler] : methods) {
      if (method == m) return &handler;
    }
    return nullptr;
  }
};

namespace {

struct Param {
  std::string name;
  std::string value;
  bool u64;
};

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Node type.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view pattern, Method method, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("route pattern must begin with \"/\": " + std::string(pattern));
  }
  Node* node = root_.get();
  auto segments = split_path(pattern);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string_view inner = seg.substr(1, seg.size() - 2);
      if (!inner.empty() && inner.front() == '*') {
        if (i + 1 != segments.size()) {
          throw std::invalid_argument("catch-all must be the last segment: " + std::string(pattern));
        }
        std::string name(inner.substr(1));
        // Patterns that reach this node share its single catch-all child, so they must agree on
        // the name under which the value is stored.
        if (node->rest && node->rest_name != name) {
          throw std::invalid_argument("conflicting catch-all names in " + std::string(pattern));
        }
        if (!node->rest) node->rest = std::make_unique<Node>();
        node->rest_name = name;
        node = node->rest.get();
        continue;
      }
      bool is_u64 = false;
      if (auto colon = inner.find(':'); colon != std::string_view::npos) {
        if (inner.substr(colon + 1) != "u64") {
          throw std::invalid_argument("unknown parameter type in " + std::string(pattern));
        }
        is_u64 = true;
        inner = inner.substr(0, colon);
      }
      // "/d/{id}" and "/d/{id:u64}" conflict even for different methods, since name and type
      // belong to the shared node and not to the route.
      if (node->param && (node->param_name != inner || node->param_u64 != is_u64)) {
        throw std::invalid_argument("conflicting parameters at one place in " + std::string(pattern));
      }
      if (!node->param) node->param = std::make_unique<Node>();
      node->param_name = std::string(inner);
      node->param_u64 = is_u64;
      node = node->param.get();
      continue;
    }
    auto it = node->literals.find(seg);
    if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), std::make_unique<Node>()).first;
    node = it->second.get();
  }
  if (node->find(method)) {
    throw std::invalid_argument(method_name(method) + " registered twice for " + std::string(pattern));
  }
  // Copied here and moved on the next line: the tree serves requests, the definition serves a
  // later nest().
  node->methods.emplace_back(method, handler);
  definitions_.push_back({std::string(pattern), method, std::move(handler)});
  return *this;
}

Router& Router::nest(std::string_view prefix, Router inner) {
  for (auto& def : inner.definitions_) route(std::string(prefix) + def.pattern, def.method, std::move(def.handler));
  return *this;
}

namespace {

// A template because Node is private to Router: the type is deduced, so this free function need
// not name it.
template <class NodeT>
const NodeT* match(const NodeT* node, const std::vector<std::string_view>& segs, std::size_t i,
                   std::vector<Param>& params) {
  // A node without methods is merely a step towards longer patterns; returning null sends the
  // search back to the caller's next choice.
  if (i == segs.size()) return node->methods.empty() ? nullptr : node;
  if (auto it = node->literals.find(segs[i]); it != node->literals.end()) {
    if (auto* found = match(it->second.get(), segs, i + 1, params)) return found;
  }
  if (node->param && !segs[i].empty()) {
    params.push_back({node->param_name, percent_decode(segs[i]), node->param_u64});
    if (auto* found = match(node->param.get(), segs, i + 1, params)) return found;
    // Undoes the push before the catch-all is tried, so that a failed branch leaves no parameters
    // behind.
    params.pop_back();
  }
  // Reached only with at least one segment left: "/f/{*p}" matches "/f/" with an empty value, but
  // not "/f".
  if (node->rest && !node->rest->methods.empty()) {
    std::string rest;
    for (std::size_t k = i; k < segs.size(); ++k) {
      if (k > i) rest += '/';
      rest += segs[k];
    }
    params.push_back({node->rest_name, percent_decode(rest), false});
    return node->rest.get();
  }
  return nullptr;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "12x" is caught by the end check; a value beyond
  // 64 bits sets ec, and a sign is not accepted.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

asio::awaitable<Response> Router::dispatch(Request& req) const {
  std::string_view path = req.path();
  if (path.empty() || path.front() != '/') co_return Response::empty(http::status::not_found);
  auto segments = split_path(path);
  std::vector<Param> params;
  const Node* node = match(root_.get(), segments, 0, params);
  if (!node) co_return Response::empty(http::status::not_found);

  Method method = req.method();
  const Handler* handler = node->find(method);
  if (!handler && method == Method::head) handler = node->find(Method::get);
  if (!handler) {
    std::string allow;
    for (const auto& [m, h] : node->methods) {
      if (!allow.empty()) allow += ",";
      allow += method_name(m);
      // HEAD is listed beside GET because the fallback above would serve it, unless it has its own
      // entry, which the loop adds itself.
      if (m == Method::get && !node->find(Method::head)) allow += ",HEAD";
    }
    Response refused(http::status::method_not_allowed);
    refused.header("allow", allow);
    co_return refused;
  }

  std::vector<std::pair<std::string, std::string>> texts;
  for (auto& p : params) {
    // The type is checked after the route is chosen, so a bad number answers 400 and does not fall
    // back to another pattern.
    if (p.u64) {
      auto number = parse_u64(p.value);
      if (!number) {
        co_return Response::text(http::status::bad_request,
                                 "Invalid URL: Cannot parse `" + p.value + "` to a `u64`");
      }
      req.set_u64(p.name, *number);
    }
    // Typed parameters are also passed on as text. The move must come last, as the name and value
    // are used above.
    texts.emplace_back(std::move(p.name), std::move(p.value));
  }
  req.set_params(std::move(texts));

  std::optional<Response> answer;
  try {
    Result<Response> result = co_await (*handler)(req);
    if (result) {
      answer.emplace(std::move(*result));
    } else {
      answer.emplace(Response::error(result.error()));
    }
  } catch (const Rejection& r) {
    answer.emplace(Response::text(r.status(), r.text()));
  } catch (const std::exception& e) {
    answer.emplace(Response::text(http::status::internal_server_error, e.what()));
  }
  co_return std::move(*answer);
}

}  // namespace tessora::net
