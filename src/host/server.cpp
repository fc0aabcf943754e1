#include "host/server.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "host/cli.hpp"
#include "host/routes.hpp"
#include "net/server.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "runtime/runtime.hpp"

namespace tessora::host {

namespace {

std::string describe_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return Error::cancelled().message();
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return Error::panicked().message();
  }
}

// Completes when no-browser mode should stop serving. Dialogs still open then have lost their
// page; closing them lets the requests that wait for them finish.
asio::awaitable<void> until_page_gone(std::shared_ptr<AliveState> alive, SessionCount sessions,
                                      LifetimeTimings timings) {
  co_await alive_watchdog(std::move(alive), std::move(sessions), timings);
  platform::end_programs_for_exit();
}

// Ends the picker thread when the server ends. Connections hold the route, and with it the
// picker, until the runtime destroys them, while the thread must be gone before the event
// loops, the runtime and the process's statics are.
struct PickerEnd {
  explicit PickerEnd(std::shared_ptr<StepPicker> p) : picker(std::move(p)) {}
  PickerEnd(const PickerEnd&) = delete;
  PickerEnd& operator=(const PickerEnd&) = delete;
  ~PickerEnd() {
    if (picker) picker->stop();
  }
  std::shared_ptr<StepPicker> picker;
};

Status run_window(const ServerSetup& setup, const std::string& url) {
  auto window = setup.create_window(main_window_options(), desktop::WindowContent::url(url), true);
  if (!window) return std::move(window).error();
  return (*window)->run();
}

}  // namespace

std::string format_url_token(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "/";
  for (std::size_t i = bytes.size(); i-- > 0;) {  // most significant byte first
    token += kHex[bytes[i] >> 4];
    token += kHex[bytes[i] & 0xF];
  }
  return token;
}

Result<std::string> make_url_token() {
  std::array<std::uint8_t, 16> bytes{};
  auto filled = platform::random_bytes(bytes);
  if (!filled) return std::move(filled).error();
  return format_url_token(bytes);
}

std::string page_url(const asio::ip::tcp::endpoint& bound, std::string_view token) {
  return "http://" + bound.address().to_string() + ":" + std::to_string(bound.port()) + std::string(token) + "/";
}

desktop::WindowOptions main_window_options() {
  return {std::string(kAppName), kProductTitle, 1340, 820, 760, 460};
}

ServerTask::ServerTask(const asio::any_io_executor& workers, asio::awaitable<Status> task)
    : shared_(std::make_shared<Shared>(workers)) {
  auto shared = shared_;
  asio::co_spawn(shared->strand, std::move(task),
                 asio::bind_cancellation_slot(shared->cancel.slot(), [shared](std::exception_ptr failure, Status result) {
                   if (failure) result = Error(ErrorKind::Other, describe_failure(failure));
                   shared->done.try_send(boost::system::error_code(), std::move(result));
                 }));
}

asio::awaitable<std::optional<Error>> ServerTask::finish(std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (shared_->done.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) {
    auto shared = shared_;
    asio::post(shared->strand, [shared] { shared->cancel.emit(asio::cancellation_type::terminal); });
    co_return std::nullopt;
  }
  Status ended = std::get<0>(std::move(first));
  if (!ended) co_return std::move(ended).error();
  co_return std::nullopt;
}

asio::awaitable<Status> run_server_with(runtime::Runtime& rt, std::vector<std::string> args, ServerSetup setup) {
  const bool no_browser = std::find(args.begin(), args.end(), "--no-browser") != args.end();
  ServerState state;
  state.timings = setup.timings;
  // The documents named on the command line, in order, before anything is served; the
  // first that cannot be opened ends start-up with its error.
  for (const auto& arg : args) {
    if (arg == "--no-browser") continue;
    auto document = state.documents->open(arg);
    if (!document) co_return std::move(document).error();
    co_await state.documents->add(std::move(*document));
  }

  auto token = make_url_token();
  if (!token) co_return std::move(token).error();
  auto listener = net::bind_loopback(rt.executor());
  if (!listener) co_return std::move(listener).error();
  const std::string url = page_url(listener->local_endpoint(), *token);
  state.alive = std::make_shared<AliveState>(Clock::now());
  net::ServerOptions options;
  options.loops = std::make_shared<net::EventLoops>(setup.event_loops);
  // After the loops, so that it ends before they go: it wakes requests that wait on them.
  state.picker = StepPicker::create();
  PickerEnd picker_end(state.picker);
  auto router = std::make_shared<const net::Router>(build_router(*token, state));

  if (no_browser) {
    // The only place the token leaves the process: the user opens this URL.
    std::fputs((url + "\n").c_str(), stdout);
    std::fflush(stdout);
    auto served = co_await net::serve(std::move(*listener), router,
                                      until_page_gone(state.alive, state.sessions, setup.timings), options);
    co_return served;
  }

  auto channel = shutdown_channel(rt.executor());
  ServerTask server(rt.executor(), serve_task(std::move(*listener), router, std::move(channel.second), options));
  Status result = run_window(setup, url);
  platform::end_programs_for_exit();  // the dialogs' window is gone
  channel.first.send();
  auto server_error = co_await server.finish(setup.server_wait);
  if (server_error) co_return std::move(*server_error);  // replaces a window error
  co_return result;
}

asio::awaitable<Status> run_server(runtime::Runtime& rt, std::vector<std::string> args) {
  auto result = co_await run_server_with(rt, std::move(args), ServerSetup{});
  co_return result;
}

}  // namespace tessora::host
