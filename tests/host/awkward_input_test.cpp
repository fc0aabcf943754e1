// Awkward clients and inputs through the program's own route table over loopback, with the
// real SolidWorks services: clients that half-close or stop mid-body, a session stream with a
// pipelined request behind it, and a SolidWorks file far over the container cap. Each is
// answered as it should be, within seconds, and the last with flat memory.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "base/path_names.hpp"
#include "host/document_routes.hpp"
#include "host/routes.hpp"
#include "host_test_support.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace tessora;
using namespace tessora::test;
using namespace std::chrono_literals;
using tessora::testing::Client;
using tessora::testing::TestServer;
using Clock = std::chrono::steady_clock;

namespace {

// The peak resident memory of this process since the last reset_peak_memory(), in bytes.
std::uint64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
bool reset_peak_memory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

class AwkwardInput : public ::testing::Test {
 protected:
  AwkwardInput() {
    state_.documents = std::make_shared<host::DocumentStore>();  // the real services
    server_.emplace(host::build_router(kToken, state_));
  }

  std::uint64_t add(const fs::path& path) {
    auto doc = state_.documents->open(path);
    EXPECT_TRUE(doc) << doc.error().message();
    auto record = run_task(server_->runtime(), state_.documents->add(std::move(*doc)));
    return record["documentId"].get<std::uint64_t>();
  }

  TempDir dir_;
  host::ServerState state_;
  std::optional<TestServer> server_;
};

TEST_F(AwkwardInput, HalfClosedClientGetsTheWholeLargeSource) {
  const fs::path large = fs::path(TESSORA_TESTDATA) / "step/large";
  if (!fs::exists(large)) GTEST_SKIP() << "sample files not found at " << large;
  fs::path file;
  for (const auto& entry : fs::directory_iterator(large)) {
    if (has_extension(entry.path(), "step") || has_extension(entry.path(), "stp")) file = entry.path();
  }
  ASSERT_FALSE(file.empty());
  const std::string expected = slurp(file);
  const std::string target = kToken + "/api/documents/" + std::to_string(add(file)) + "/source";
  for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
    SCOPED_TRACE(version);
    Client c(server_->port(), 10s);
    const auto start = Clock::now();
    ASSERT_TRUE(c.send("GET " + target + " " + version + "\r\nhost: x\r\n\r\n"));
    c.shutdown_send();
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), expected.size());
    EXPECT_TRUE(r->body == expected);
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

TEST_F(AwkwardInput, RequestBodyCutShortIsAnsweredAtOnce) {
  Client c(server_->port(), 10s);
  const auto start = Clock::now();
  ASSERT_TRUE(c.send("POST " + kToken + "/api/language HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                     "content-length: 10\r\n\r\n\"en\""));
  c.shutdown_send();
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(AwkwardInput, SessionEndsWhenThePageGoesEvenWithARequestBehindIt) {
  Client c(server_->port());
  ASSERT_TRUE(c.send(tessora::testing::make_request("GET", kToken + "/api/session") +
                     tessora::testing::make_request("POST", kToken + "/api/alive")));
  ASSERT_NE(c.read_head(), "");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state_.sessions->load(), 1u);
  c.close();
  const auto end = Clock::now() + 1s;
  while (state_.sessions->load() != 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(state_.sessions->load(), 0u) << "the watchdog would keep the server for a page that has gone";
}

// A SolidWorks part of 3 GB (sparse, so that it costs no disk) is refused from its size.
TEST_F(AwkwardInput, SolidWorksFileOverTheContainerCapCostsNoMemory) {
  const fs::path path = dir_.path() / "huge.sldprt";
  std::ofstream(path).close();
  fs::resize_file(path, std::uint64_t{3} << 30);
  const std::string target = kToken + "/api/documents/" + std::to_string(add(path)) + "/preview";
  if (!reset_peak_memory()) GTEST_SKIP() << "cannot reset the peak memory of this process";
  const std::uint64_t before = peak_memory();
  Client c(server_->port(), 20s);
  const auto start = Clock::now();
  auto r = c.request("GET", target);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(r->body, host::kNoStoredDisplayText);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_LT(peak_memory(), before + (64u << 20)) << "peak memory grew from " << before << " to " << peak_memory();
}

}  // namespace
