#include "net/server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"

namespace tessora::net {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;
constexpr std::size_t kFrameSize = 64 * 1024;

class Connection;

std::string chunk_size_line(std::size_t size) {
  char text[24];
  int len = std::snprintf(text, sizeof text, "%zx\r\n", size);
  return std::string(text, static_cast<std::size_t>(len));
}

// What the accept loop and the connections share: the live connections, for shutdown.
class Registry {
 public:
  explicit Registry(const asio::any_io_executor& ex) : drained_(ex, 1) {}

  void add(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex_);
    live_.emplace(c.get(), c);
  }
  void remove(Connection* c) {
    std::lock_guard lock(mutex_);
    live_.erase(c);
    if (stopping_ && live_.empty()) drained_.try_send(error_code());
  }
  // Tells every connection to finish (or, with `abort`, to close at once).
  void stop_all(bool abort);
  // Starts the graceful shutdown and waits until no connection is left.
  asio::awaitable<void> drain() {
    bool empty;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      empty = live_.empty();
    }
    stop_all(false);
    if (!empty) co_await drained_.async_receive(use_tuple);
  }

 private:
  std::mutex mutex_;
  std::map<Connection*, std::weak_ptr<Connection>> live_;
  bool stopping_ = false;
  asio::experimental::concurrent_channel<void(error_code)> drained_;
};

std::string_view reason_text(unsigned code) {
  auto reason = http::obsolete_reason(static_cast<http::status>(code));
  return reason.empty() ? std::string_view("Unknown") : std::string_view(reason.data(), reason.size());
}

class Connection : public BodyReader {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Registry> registry, std::shared_ptr<const Router> router,
             const ServerOptions& options)
      : socket_(std::move(socket)),
        deadline_timer_(socket_.get_executor()),
        registry_(std::move(registry)),
        router_(std::move(router)),
        options_(limits_only(options)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }

  // The frame owns the connection: nothing else keeps it alive.
  static asio::awaitable<void> run(std::shared_ptr<Connection> self) {
    asio::co_spawn(self->executor(), watch_deadline(self), [](std::exception_ptr) {});
    while (!self->closing_) {
      bool keep_alive = false;
      bool again = co_await self->serve_one(keep_alive);
      if (!again || !keep_alive) break;
    }
    error_code ignored;
    self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
    self->close();
    self->finished_ = true;
    self->deadline_timer_.cancel();
    self->registry_->remove(self.get());
  }

  // On the connection's strand: finish the current request, or close now when idle.
  void begin_shutdown() {
    closing_ = true;
    if (idle_) close();
  }
  void abort() {
    closing_ = true;
    close();
  }

  asio::awaitable<Result<std::string_view>> read_frame() override {
    if (body_failure_) co_return Error(ErrorKind::Other, *body_failure_);
    if (!parser_ || parser_->is_done()) co_return std::string_view();
    if (!continue_sent_) {
      continue_sent_ = true;
      if (expects_continue()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::vector<asio::const_buffer> invitation{asio::buffer(kContinue)};
        bool sent = co_await write_all(std::move(invitation));
        if (!sent) co_return fail_body("the client closed the connection");
      }
    }
    if (!frame_) frame_ = std::make_unique<char[]>(kFrameSize);
    while (!parser_->is_done()) {
      auto& body = parser_->get().body();
      body.data = frame_.get();
      body.size = kFrameSize;
      arm(options_.io_timeout);
      auto [ec, n] = co_await http::async_read_some(socket_, buffer_, *parser_, use_tuple);
      disarm();
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return fail_body(ec.message());
      std::size_t got = kFrameSize - parser_->get().body().size;
      if (got > 0) co_return std::string_view(frame_.get(), got);
    }
    co_return std::string_view();
  }

 private:
  // A body read that failed is never tried again: after the client's end of file a socket read
  // would wait for an event that cannot come. The connection closes after its answer.
  Error fail_body(std::string reason) {
    body_failure_ = std::move(reason);
    return Error(ErrorKind::Other, *body_failure_);
  }

  bool expects_continue() const {
    auto it = parser_->get().find(http::field::expect);
    return it != parser_->get().end() && beast::iequals(it->value(), "100-continue");
  }

  // Reads and answers one request. Returns false when the connection must close.
  asio::awaitable<bool> serve_one(bool& keep_alive) {
    parser_.emplace();
    body_failure_.reset();
    parser_->header_limit(static_cast<std::uint32_t>(options_.header_limit));
    parser_->body_limit(boost::none);  // handlers set their own limits
    continue_sent_ = false;
    idle_ = true;
    arm(options_.header_timeout);
    auto [ec, n] = co_await http::async_read_header(socket_, buffer_, *parser_, use_tuple);
    disarm();
    idle_ = false;
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        auto status = ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                      : http::status::bad_request;
        Response refused = Response::text(status, "Bad request: " + ec.message());
        bool keep_alive = false;
        co_await write_response(refused, false, keep_alive, 11);
      }
      co_return false;
    }

    const auto& head = parser_->get().base();
    Request request(head, this);
    Response response = co_await router_->dispatch(request);
    const bool is_head = head.method() == Method::head;
    const unsigned version = head.version();
    keep_alive = parser_->keep_alive() && !closing_;
    if (keep_alive) {
      bool drained = co_await drain_body();
      keep_alive = drained;
    }
    bool written = co_await write_response(response, is_head, keep_alive, version);
    co_return written;
  }

  // Reads what the handler left of the body so that the next request can follow.
  asio::awaitable<bool> drain_body() {
    if (body_failure_) co_return false;
    if (parser_->is_done()) co_return true;
    if (!continue_sent_ && expects_continue()) co_return false;  // the client has not sent it
    if (auto length = parser_->content_length(); length && *length > options_.drain_limit) co_return false;
    std::size_t drained = 0;
    while (true) {
      auto frame = co_await read_frame();
      if (!frame) co_return false;
      if (frame->empty()) co_return true;
      drained += frame->size();
      if (drained > options_.drain_limit) co_return false;
    }
  }

  static std::string head_block(const Response& res, bool streamed, bool chunked, bool keep_alive, unsigned version) {
    const unsigned code = static_cast<unsigned>(res.status());
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason_text(code)) + "\r\n";
    for (const auto& [name, value] : res.headers()) {
      out += name;
      out += ": ";
      out += value;
      out += "\r\n";
    }
    if (streamed) {
      if (chunked) out += "transfer-encoding: chunked\r\n";
    } else if (!(code / 100 == 1 || code == 204 || code == 304)) {
      out += "content-length: " + std::to_string(res.fixed_size()) + "\r\n";
    }
    if (!keep_alive) {
      out += "connection: close\r\n";
    } else if (version < 11) {
      out += "connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  // Writes everything, allowing io_timeout without progress, so that a slow but steady reader
  // gets the whole answer: every partial write renews the deadline, and so does the client
  // taking bytes from the socket's send queue (the system lets a writer on only once a good
  // part of a large send buffer is free, which takes a slow reader longer than io_timeout).
  asio::awaitable<bool> write_all(std::vector<asio::const_buffer> buffers) {
    writing_ = true;
    auto renew_on_progress = [this](const error_code& ec, std::size_t written) {
      arm(options_.io_timeout);
      unacknowledged_ = send_queue();
      return asio::transfer_all()(ec, written);
    };
    auto [ec, n] = co_await asio::async_write(socket_, buffers, renew_on_progress, use_tuple);
    writing_ = false;
    disarm();
    co_return !ec;
  }

  // Bytes written to the socket that the client has not acknowledged yet.
  int send_queue() {
    int queued = 0;
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) != 0) return 0;
    return queued;
  }
  // True when a write waits and the client has acknowledged more of it since the last look.
  bool client_took_more() {
    if (!writing_) return false;
    const int queued = send_queue();
    const bool progress = queued < unacknowledged_;
    unacknowledged_ = queued;
    return progress;
  }

  // Sends the response. A streamed body is pulled block by block as the client takes it.
  asio::awaitable<bool> write_response(Response& res, bool is_head, bool& keep_alive, unsigned version) {
    static constexpr std::string_view kCrlf = "\r\n";
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    const bool chunked = version >= 11;
    if (res.is_stream() && !chunked && !is_head) keep_alive = false;  // HTTP/1.0: ends at close
    std::unique_ptr<BodySource> source = res.take_stream();
    const bool streamed = source != nullptr;
    const std::string head = head_block(res, streamed, chunked, keep_alive, version);
    if (is_head) source.reset();  // releases whatever the stream holds at once
    if (is_head || !streamed) {
      std::vector<asio::const_buffer> buffers{asio::buffer(head)};
      if (!is_head) {
        for (std::string_view part : res.fixed_parts()) buffers.push_back(asio::buffer(part));
      }
      bool sent = co_await write_all(std::move(buffers));
      co_return sent;
    }
    std::vector<asio::const_buffer> buffers{asio::buffer(head)};
    const bool client_eof_ends = res.ends_at_client_eof();
    bool ok = co_await write_all(std::move(buffers));
    while (ok) {
      auto block = co_await next_block(*source, client_eof_ends);
      if (!block) co_return false;  // abort: no final chunk
      if (block->empty()) break;
      if (chunked) {
        const std::string size_line = chunk_size_line(block->size());
        buffers = {asio::buffer(size_line), asio::buffer(*block), asio::buffer(kCrlf)};
      } else {
        buffers = {asio::buffer(*block)};
      }
      ok = co_await write_all(std::move(buffers));
    }
    source.reset();
    if (ok && chunked) {
      buffers = {asio::buffer(kLastChunk)};
      ok = co_await write_all(std::move(buffers));
    }
    co_return ok;
  }

  // The source's next block, or an error when the client has gone meanwhile.
  asio::awaitable<Result<std::string>> next_block(BodySource& source, bool client_eof_ends) {
    using namespace asio::experimental::awaitable_operators;
    auto either = co_await (pull(source) || client_gone(client_eof_ends));
    if (either.index() == 1) co_return Error(ErrorKind::Other, "the client closed the connection");
    co_return std::move(std::get<0>(either));
  }

  static asio::awaitable<Result<std::string>> pull(BodySource& source) {
    try {
      auto block = co_await source.next();
      co_return block;
    } catch (const std::exception& e) {
      co_return Error(ErrorKind::Other, e.what());
    }
  }

  // Completes when the client can no longer take an answer: the connection was reset or has
  // failed, or, with `eof_ends`, the client has ended its sending side. Without it an end of
  // file ends nothing, since clients such as socat or "nc -N" half-close once the request is
  // out and then read the answer; a client that closed altogether is found by the next write.
  // Data from the client (a pipelined request) stays unread and changes nothing.
  asio::awaitable<void> client_gone(bool eof_ends) {
    while (true) {
      pollfd state{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
      if (::poll(&state, 1, 0) < 0 && errno != EINTR) co_return;
      if (state.revents & (POLLERR | POLLHUP | POLLNVAL)) co_return;
      if (eof_ends && (state.revents & POLLRDHUP)) co_return;
      // Woken by the next change on the socket: data, an end of file, a reset.
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, use_tuple);
      if (ec) co_return;
    }
  }

  // For a handler that waits for something slow (the user at a dialog): here the client's end
  // of file counts as leaving, as no answer is being streamed yet.
  asio::awaitable<void> peer_gone() override { co_await client_gone(true); }

  void close() {
    error_code ignored;
    socket_.close(ignored);
  }

  // Deadlines cover socket reads and writes only, never a handler's own work (a dialog may wait
  // minutes for the user): each read or write arms one and disarms it when it ends. One timer
  // per connection closes the socket once an armed deadline has passed; moving a deadline
  // later costs no timer operation.
  void arm(std::chrono::milliseconds d) { set_deadline(Clock::now() + d); }
  void disarm() { set_deadline(Clock::time_point::max()); }
  void set_deadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (deadline < armed_) deadline_timer_.cancel();  // the watcher re-arms sooner
  }
  static asio::awaitable<void> watch_deadline(std::shared_ptr<Connection> self) {
    while (!self->finished_) {
      if (self->deadline_ <= Clock::now()) {
        if (!self->client_took_more()) {
          self->close();
          co_return;
        }
        self->arm(self->options_.io_timeout);
      }
      self->armed_ = self->deadline_;
      self->deadline_timer_.expires_at(self->armed_);
      co_await self->deadline_timer_.async_wait(use_tuple);
    }
  }

  tcp::socket socket_;
  asio::steady_timer deadline_timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool finished_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<char[]> frame_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<const Router> router_;
  // A connection must not own the loops: the last owner would join its own thread.
  static ServerOptions limits_only(ServerOptions options) {
    options.loops.reset();
    return options;
  }

  const ServerOptions options_;
  bool idle_ = false;
  bool closing_ = false;
  bool continue_sent_ = false;
  std::optional<std::string> body_failure_;  // why the request body could not be read
  bool writing_ = false;
  int unacknowledged_ = 0;  // the send queue at the last sign of progress
};

void Registry::stop_all(bool abort) {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lock(mutex_);
    for (auto& [ptr, weak] : live_) {
      if (auto c = weak.lock()) conns.push_back(std::move(c));
    }
  }
  for (auto& c : conns) {
    asio::post(c->executor(), [c, abort] { abort ? c->abort() : c->begin_shutdown(); });
  }
}

// Programs the process starts (the web view's processes, dialogs) must not inherit a server
// socket: a listener held by them would keep the port answering after the program has ended.
// (Asio opens sockets without the flag.)
void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

asio::awaitable<Status> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
                                    std::shared_ptr<Registry> registry, ServerOptions options) {
  while (true) {
    asio::any_io_executor home = options.loops ? options.loops->next() : asio::make_strand(acceptor.get_executor());
    auto [ec, socket] = co_await acceptor.async_accept(home, use_tuple);
    if (ec == asio::error::operation_aborted) co_return Status();
    if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) {
      co_return Error(ErrorKind::Os, "accepting connections failed: " + ec.message(), ec.value());
    }
    if (ec) {
      // Out of descriptors or a connection reset before accept: retry shortly, serve on.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      auto [wait_ec] = co_await pause.async_wait(use_tuple);
      if (wait_ec) co_return Status();
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    close_on_exec(socket.native_handle());
    auto conn = std::make_shared<Connection>(std::move(socket), registry, router, options);
    registry->add(conn);
    asio::co_spawn(home, Connection::run(std::move(conn)), [](std::exception_ptr) {});
  }
}

}  // namespace

EventLoops::EventLoops(unsigned count) {
  for (unsigned i = 0; i < std::max(1u, count); ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
  for (auto& ctx : contexts_) threads_.emplace_back([c = ctx.get()] { c->run(); });
}

EventLoops::~EventLoops() {
  guards_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) t.join();
  // A handler's blocking job may still be running; its result goes into the loop it came from.
  for (auto& ctx : contexts_) runtime::wait_for_blocking_deliveries(*ctx);
}

asio::any_io_executor EventLoops::next() {
  return contexts_[turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
}

Result<tcp::acceptor> bind_loopback(const asio::any_io_executor& executor) {
  tcp::acceptor acceptor(executor);
  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(ErrorKind::Os, ec.message() + " (os error " + std::to_string(ec.value()) + ")", ec.value());
  return acceptor;
}

asio::awaitable<Status> serve(tcp::acceptor listener, std::shared_ptr<const Router> router,
                              asio::awaitable<void> shutdown, ServerOptions options) {
  using namespace asio::experimental::awaitable_operators;
  auto registry = std::make_shared<Registry>(listener.get_executor());
  // However this coroutine ends (cancelled, or an error), no connection outlives it.
  struct CloseAll {
    std::shared_ptr<Registry> registry;
    ~CloseAll() { registry->stop_all(true); }
  } close_all{registry};

  auto first = co_await (accept_loop(listener, router, registry, options) || std::move(shutdown));
  error_code ignored;
  listener.close(ignored);
  if (first.index() == 0 && !std::get<0>(first)) co_return std::get<0>(std::move(first));
  co_await registry->drain();
  co_return Status();
}

}  // namespace tessora::net
