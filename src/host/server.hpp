// Server mode: the URL token, the listener, the route table, and the two ways of running
// them (with the desktop window, or printing the page URL and serving until the page leaves).
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "desktop/window.hpp"
#include "host/lifetime.hpp"

namespace tessora::runtime { class Runtime; }

namespace tessora::host {

// "/" and the 16 bytes read as one unsigned 128-bit number (first byte least significant),
// as 32 lower-case hexadecimal digits.
std::string format_url_token(const std::array<std::uint8_t, 16>& bytes);
// A token from the system's random source.
Result<std::string> make_url_token();
// "http://127.0.0.1:<port>" + token + "/".
std::string page_url(const asio::ip::tcp::endpoint& bound, std::string_view token);

desktop::WindowOptions main_window_options();

using WindowFactory = std::function<Result<std::unique_ptr<desktop::DesktopWindow>>(
    const desktop::WindowOptions&, const desktop::WindowContent&, bool zoom_enabled)>;

// What run_server uses from outside; tests replace the window and shorten the durations.
struct ServerSetup {
  WindowFactory create_window = &desktop::DesktopWindow::create;
  LifetimeTimings timings;
  // How long window mode waits for the server after the window has closed.
  std::chrono::milliseconds server_wait = std::chrono::seconds(2);
  // Threads that serve connections (each runs one event loop).
  unsigned event_loops = std::max(2u, std::thread::hardware_concurrency() / 2);
};

// Starts the server and the editor (window or no-browser mode) and serves until it ends.
asio::awaitable<Status> run_server(runtime::Runtime& rt, std::vector<std::string> args);
// The same with parts replaced (tests).
asio::awaitable<Status> run_server_with(runtime::Runtime& rt, std::vector<std::string> args, ServerSetup setup);

// A server task running on the runtime's workers, waited for from the main task.
class ServerTask {
 public:
  ServerTask(const asio::any_io_executor& workers, asio::awaitable<Status> task);

  // Waits at most `limit` for the task to end. Its error (a failure reads as an error of kind
  // Other with the failure's text) is returned; when time runs out the task is cancelled and
  // not waited for, which is no error.
  asio::awaitable<std::optional<Error>> finish(std::chrono::milliseconds limit);

 private:
  struct Shared {
    explicit Shared(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), done(ex, 1) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal cancel;  // emitted on `strand` only
    asio::experimental::concurrent_channel<void(boost::system::error_code, Status)> done;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessora::host
