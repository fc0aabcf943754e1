#include "host/cli.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>

#include "base/error.hpp"
#include "host/compact.hpp"
#include "host/server.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace tessora::host {
namespace {
// Options that count only as the first argument.
constexpr std::string_view kVersionOption = "--version";
constexpr std::string_view kCompactOption = "--compact";
}  // namespace

boost::asio::awaitable<int> run_cli(runtime::Runtime& rt, std::vector<std::string> args) {
  const bool compact_mode = !args.empty() && args[0] == kCompactOption;
  if (!args.empty() && args[0] == kVersionOption) {
    std::fputs("Tessora V2.0\n", stdout);
    std::fflush(stdout);
    co_return kExitOk;
  }

  // Plain statements around co_await: g++ 12 miscompiles co_await inside "?:".
  Status result;
  if (compact_mode) {
    result = compact_command(args);
  } else {
    result = co_await run_server(rt, args);
  }
  if (result) co_return kExitOk;

  const bool to_stderr =
      compact_mode || std::find(args.begin(), args.end(), "--no-browser") != args.end();
  if (to_stderr) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    std::fflush(stderr);
  } else {
    platform::show_error_box(kProductTitle, result.error().message());
  }
  co_return kExitError;
}

int start_runtime(int argc, char** argv) {
  // The version and the compaction run on the main thread alone and spawn nothing: one worker
  // does for them. A thread per core would cost them more to start than a small file takes to
  // compact.
  const bool main_thread_only =
      argc > 1 && (argv[1] == kVersionOption || argv[1] == kCompactOption);
  auto rt = runtime::Runtime::build(main_thread_only ? 1 : 0);
  if (!rt) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", rt.error().message().c_str());
    return kExitFatal;
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = (*rt)->block_on(run_cli(**rt, std::move(args)));
  // A dialog still open would keep its blocking job, and so the runtime, from ending.
  platform::end_programs_for_exit(true);
  return status;
}

}  // namespace tessora::host
