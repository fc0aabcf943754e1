// Server mode is not part of this build yet; say so instead of pretending to serve.
#include "host/cli.hpp"

namespace tessora::host {

boost::asio::awaitable<Status> run_server(runtime::Runtime&, std::vector<std::string>) {
  co_return Error(ErrorKind::Unsupported, "The editor server is not available in this build.");
}

}  // namespace tessora::host
