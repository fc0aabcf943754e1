// The loopback baseline of the save benchmark: the program's HTTP server (src/net, on event
// loops as the program runs it) with one route that reads a POST body frame by frame and
// drops it. Prints its port, serves until killed.
#include <cstdio>
#include <memory>

#include "net/server.hpp"
#include "runtime/runtime.hpp"

using namespace tessora;

int main() {
  auto rt = runtime::Runtime::build();
  if (!rt) return 1;
  net::Router router;
  router.post("/drop", [](net::Request& req) -> net::Task {
    while (true) {
      auto frame = co_await req.read_frame();
      if (!frame) co_return std::move(frame).error();
      if (frame->empty()) break;
    }
    co_return net::Response::empty(net::http::status::ok);
  });
  auto listener = net::bind_loopback((*rt)->executor());
  if (!listener) return 1;
  std::printf("%u\n", static_cast<unsigned>(listener->local_endpoint().port()));
  std::fflush(stdout);
  net::ServerOptions options;
  options.loops = std::make_shared<net::EventLoops>(2);
  auto forever = []() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(24 * 365));
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
  auto router_ptr = std::make_shared<const net::Router>(std::move(router));
  auto served = (*rt)->block_on(net::serve(std::move(*listener), router_ptr, forever(), options));
  return served ? 0 : 1;
}
