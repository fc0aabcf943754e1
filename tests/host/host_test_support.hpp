// What the host tests share: a temporary folder, a runtime to run tasks on, and fake SolidWorks
// services that count their calls and answer as each test sets them up.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "net/server.hpp"
#include "runtime/runtime.hpp"
#include "solidworks/services.hpp"

namespace tessora::test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace solidworks;

class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("tessora-host-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
  }

 private:
  fs::path path_;
};

// The session token the tests' routers are built with: the first segment of every API path.
inline const std::string kToken = "/0123456789abcdef0123456789abcdef";

// Server options whose read and write deadlines a dialog held open by a test outlasts.
inline net::ServerOptions short_timeouts() {
  net::ServerOptions options;
  options.header_timeout = std::chrono::milliseconds(200);
  options.io_timeout = std::chrono::milliseconds(200);
  return options;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a task on the runtime's workers and waits for its value.
template <class T>
T run_task(runtime::Runtime& rt, asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(rt.executor(), [promise, task = std::move(task)]() mutable -> asio::awaitable<void> {
    auto value = co_await std::move(task);
    promise->set_value(std::move(value));
  }, asio::detached);
  return future.get();
}

inline void run_task(runtime::Runtime& rt, asio::awaitable<void> task) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  asio::co_spawn(rt.executor(), [promise, task = std::move(task)]() mutable -> asio::awaitable<void> {
    co_await std::move(task);
    promise->set_value();
  }, asio::detached);
  future.get();
}

// A STEP source over a new temporary file holding `text`.
inline StepSource step_source_with(const TempDir& dir, const std::string& name, const std::string& text,
                                   bool warning = false) {
  auto file = platform::File::open_read(dir.write(name, text));
  EXPECT_TRUE(file);
  return std::move(StepSource::adopt(std::move(*file), warning)).value();
}

// Fake services: every operation counts its calls and does what its std::function says; the
// defaults answer like a build without the import.
struct FakeServices : Services {
  mutable std::atomic<int> assembly_loads{0}, combined_loads{0}, exports{0}, selections{0},
      combined_steps{0}, combined_selections{0}, colour_reads{0}, previews{0}, frames{0};

  std::function<Result<AssemblySource>()> assembly = [] { return AssemblySource(Components{}); };
  std::function<std::shared_ptr<CombinedPart>()> combined = [] { return nullptr; };
  std::function<Result<StepSource>()> export_step = [] {
    return Result<StepSource>(Error(ErrorKind::Unsupported, "export not built"));
  };
  std::function<Result<StepSource>(const std::vector<ShapeKey>&)> select = [](const auto&) {
    return Result<StepSource>(Error(ErrorKind::Unsupported, "selection not built"));
  };
  std::function<Result<StepSource>()> combined_step = [] { return Result<StepSource>(Error::msg("no combined step")); };
  std::function<Result<StepSource>(const std::vector<ShapeKey>&)> combined_select = [](const auto&) {
    return Result<StepSource>(Error::msg("선택한 구성요소가 없습니다."));
  };
  std::function<Result<SharedDisplayColors>()> colours = [] {
    return Result<SharedDisplayColors>(std::make_shared<const saved_display::DisplayColors>());
  };
  std::function<Result<std::optional<PreviewBundle>>()> preview = [] {
    return Result<std::optional<PreviewBundle>>(std::optional<PreviewBundle>());
  };
  // Gets the open STEP file the save passes (read it by position); answers like a build that
  // recognises no STEP structure.
  std::function<Result<std::optional<FrameInsertion>>(const platform::File&, const std::array<double, 12>&)>
      frame = [](const platform::File&, const std::array<double, 12>&) {
        return Result<std::optional<FrameInsertion>>(std::optional<FrameInsertion>());
      };
  std::chrono::milliseconds export_delay{0};

  // What the last export was given.
  mutable std::shared_ptr<const ResolvedComponents> last_resolved;
  mutable SharedDisplayColors last_colours;

  Result<AssemblySource> load_assembly_source(const fs::path&) const override {
    ++assembly_loads;
    return assembly();
  }
  std::shared_ptr<CombinedPart> load_combined_part(const fs::path&) const override {
    ++combined_loads;
    return combined();
  }
  Result<StepSource> export_document_step(const fs::path&, std::shared_ptr<const ResolvedComponents> resolved,
                                          SharedDisplayColors colors) const override {
    ++exports;
    last_resolved = resolved;
    last_colours = colors;
    std::this_thread::sleep_for(export_delay);
    return export_step();
  }
  Result<StepSource> export_selected_shapes(const fs::path&, const std::vector<ShapeKey>& keys,
                                            std::shared_ptr<const ResolvedComponents> resolved,
                                            SharedDisplayColors colors) const override {
    ++selections;
    last_resolved = resolved;
    last_colours = colors;
    return select(keys);
  }
  asio::awaitable<Result<StepSource>> combined_assembly_step(std::shared_ptr<CombinedPart>) const override {
    ++combined_steps;
    co_return combined_step();
  }
  asio::awaitable<Result<StepSource>> combined_selection_shapes(std::shared_ptr<CombinedPart>,
                                                                std::vector<ShapeKey> keys) const override {
    ++combined_selections;
    co_return combined_select(keys);
  }
  Result<std::optional<FrameInsertion>> add_coordinate_frame(platform::File file, std::uint64_t,
                                                             const std::array<double, 12>& matrix) const override {
    ++frames;
    return frame(file, matrix);
  }
  Result<SharedDisplayColors> read_display_colors(const fs::path&) const override {
    ++colour_reads;
    return colours();
  }
  Result<std::optional<PreviewBundle>> read_preview_bundle(const fs::path&) const override {
    ++previews;
    return preview();
  }
};

}  // namespace tessora::test
