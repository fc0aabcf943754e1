// A blocking HTTP/1.1 client over loopback for tests: sends raw bytes and reads responses
// as they are on the wire (status, header lines as sent, chunk framing).
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessora::testing {

struct WireResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly as sent
  std::string body;
  std::vector<std::size_t> chunks;  // sizes of the data chunks of a chunked body
  bool complete = false;            // the body ended properly (length reached, final chunk)

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

// "METHOD target HTTP/1.1" with a host header, the given headers and body (content-length
// added when there is a body and no transfer-encoding).
inline std::string make_request(std::string_view method, std::string_view target,
                                std::vector<std::pair<std::string, std::string>> headers = {},
                                std::string_view body = {}) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
  bool has_te = false;
  for (const auto& [n, v] : headers) {
    out += n + ": " + v + "\r\n";
    if (n == "transfer-encoding") has_te = true;
  }
  if (!body.empty() && !has_te) out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

class Client {
 public:
  // `receive_buffer` (when not 0) is set before connecting, so that it also limits the window
  // the server may fill: with paced reads, a client that stalls the server's writes.
  explicit Client(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                  int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    set_timeout(timeout);
  }
  Client(const Client&) = delete;
  ~Client() { close(); }

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void set_timeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // Ends the client's sending side (a half-close); the answer can still be read.
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  // Closes with a reset instead of an orderly end.
  void reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }
  // Every later receive takes at most `bytes` and then waits `pause`: a slow reader.
  void pace_reads(std::size_t bytes, std::chrono::milliseconds pause) {
    pace_bytes_ = bytes;
    pace_pause_ = pause;
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One response; nullopt when the connection ends (or times out) before a status line.
  // `head`: the answer to a HEAD request, which has no body whatever its headers say.
  std::optional<WireResponse> read_response(bool head = false) {
    std::string line;
    if (!read_line(line)) return std::nullopt;
    WireResponse r;
    if (line.rfind("HTTP/1.1 ", 0) != 0 || line.size() < 12) return std::nullopt;
    r.status = std::stoi(line.substr(9, 3));
    while (true) {
      if (!read_line(line)) return r;
      if (line.empty()) break;
      auto colon = line.find(':');
      std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    if (head || r.status == 204 || r.status == 304 || r.status / 100 == 1) {
      r.complete = true;
      return r;
    }
    if (r.header("transfer-encoding") == "chunked") {
      while (true) {
        if (!read_line(line)) return r;
        std::size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
          if (!read_line(line)) return r;
          r.complete = line.empty();
          return r;
        }
        std::string data;
        if (!read_exact(size, data)) {
          r.body += data;
          return r;
        }
        r.body += data;
        r.chunks.push_back(size);
        if (!read_line(line) || !line.empty()) return r;
      }
    }
    if (auto length = r.header("content-length")) {
      r.complete = read_exact(std::stoul(*length), r.body);
      return r;
    }
    // Ends at close.
    std::string rest;
    while (read_some(rest)) {}
    r.body = rest;
    r.complete = true;
    return r;
  }

  std::optional<WireResponse> request(std::string_view method, std::string_view target,
                                      std::vector<std::pair<std::string, std::string>> headers = {},
                                      std::string_view body = {}) {
    if (!send(make_request(method, target, std::move(headers), body))) return std::nullopt;
    return read_response(method == "HEAD");
  }

  // The status line and headers as sent, up to and including the empty line; "" when the
  // connection ends first.
  std::string read_head() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!read_exact(1, head)) return "";
    }
    return head;
  }

  // Reads exactly `n` bytes (what arrived goes to `out` even when it fails).
  bool read_exact(std::size_t n, std::string& out) {
    while (n > 0) {
      if (pos_ < buf_.size()) {
        std::size_t take = std::min(n, buf_.size() - pos_);
        out.append(buf_, pos_, take);
        pos_ += take;
        n -= take;
        continue;
      }
      if (!fill()) return false;
    }
    return true;
  }

  // True when the server has closed the connection (EOF) within the receive timeout.
  bool closed_by_peer() {
    if (pos_ < buf_.size()) return false;
    char c;
    ssize_t n = recv_some(&c, 1);
    if (n == 1) {
      buf_.assign(1, c);
      pos_ = 0;
      return false;
    }
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // Drops whatever still arrives; true when the server then closes the connection within
  // the receive timeout.
  bool drain_until_closed() {
    buf_.clear();
    pos_ = 0;
    char chunk[4096];
    while (true) {
      ssize_t n = recv_some(chunk, sizeof chunk);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }

 private:
  // A signal (a child process of the test ending) must not look like a closed connection.
  ssize_t recv_some(char* data, std::size_t size) {
    while (true) {
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  bool fill() {
    char chunk[65536];
    if (pace_bytes_ > 0) std::this_thread::sleep_for(pace_pause_);
    const std::size_t want = pace_bytes_ > 0 ? std::min(pace_bytes_, sizeof chunk) : sizeof chunk;
    ssize_t n = recv_some(chunk, want);
    if (n <= 0) return false;
    buf_.erase(0, pos_);
    pos_ = 0;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  bool read_some(std::string& out) {
    if (pos_ < buf_.size()) {
      out.append(buf_, pos_);
      pos_ = buf_.size();
      return true;
    }
    if (!fill()) return false;
    out.append(buf_, pos_);
    pos_ = buf_.size();
    return true;
  }
  bool read_line(std::string& line) {
    while (true) {
      auto end = buf_.find("\r\n", pos_);
      if (end != std::string::npos) {
        line = buf_.substr(pos_, end - pos_);
        pos_ = end + 2;
        return true;
      }
      if (!fill()) return false;
    }
  }

  int fd_ = -1;
  std::size_t pace_bytes_ = 0;
  std::chrono::milliseconds pace_pause_{0};
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace tessora::testing
