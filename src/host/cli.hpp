// The program's entry: builds the runtime, picks the mode from the command line and turns
// the outcome into an exit status and a report.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

namespace tessora::runtime { class Runtime; }

namespace tessora::host {

inline constexpr const char* kProductTitle = "Tessora V2.0";
inline constexpr const char* kVersion = "2.0";

// Builds the runtime and runs `run_cli` on the calling thread; returns the exit status.
int start_runtime(int argc, char** argv);

// The mode dispatch. `args` are the arguments after the program name.
boost::asio::awaitable<int> run_cli(runtime::Runtime& rt, std::vector<std::string> args);

}  // namespace tessora::host
