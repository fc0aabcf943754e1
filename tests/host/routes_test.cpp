// The route table over loopback: the language routes and the token rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/routes.hpp"
#include "host_test_support.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace tessora::host {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::TestServer;

using test::kToken;

// Points LOCALAPPDATA at a folder of this process, so the language routes leave the user's own
// setting alone. The server member is built before SetUp runs, so this relies on the variable
// being read when a request is handled.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("tessora-routes-" + std::to_string(::getpid()));
    // The folder is removed and not created again, so a test starts with no stored language and a
    // store has to create the folders itself.
    fs::remove_all(data_);
    ::setenv("LOCALAPPDATA", data_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    // The error_code overloads keep the teardown from throwing when a test never caused the folder
    // to be created.
    fs::permissions(data_, fs::perms::owner_all, fs::perm_options::add, ec_);
    fs::remove_all(data_, ec_);
  }

  fs::path data_;
  std::error_code ec_;
  ServerState state_;
  // Declared after state_, which its router is built with, so the server is destroyed first.
  TestServer server_{build_router(kToken, state_)};
};

TEST_F(Routes, LanguageIsStoredAndReadBack) {
  Client c(server_.port());
  auto initial = c.request("GET", kToken + "/api/language");
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->status, 200);
  EXPECT_EQ(initial->header("content-type"), "application/json");
  EXPECT_EQ(initial->body, "\"ko\"");

  // Valid JSON of the wrong type gives 422, unlike the 415 below for a body without a content
  // type.
  auto number = c.request("POST", kToken + "/api/language", {{"content-type", "application/json"}}, "5");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->status, 422);

  auto stored = c.request("POST", kToken + "/api/language", {{"content-type", "application/json"}}, "\"zh-Hant\"");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 204);
  EXPECT_EQ(stored->body, "");

  auto after = c.request("GET", kToken + "/api/language");
  ASSERT_TRUE(after);
  // "zh-Hant" is reduced to "zh" before it is stored. The answer is a JSON string with quotes,
  // while the file holds the two bare letters.
  EXPECT_EQ(after->body, "\"zh\"");
  std::ifstream file(data_ / "Qenvari" / "Tessora" / "language.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "zh");

  auto untyped = c.request("POST", kToken + "/api/language", {}, "\"en\"");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->status, 415);
  EXPECT_EQ(untyped->body, "Expected request with `Content-Type: application/json`");
}

TEST_F(Routes, LanguageWriteFailureAnswers500WithItsText) {
  std::ofstream(data_.string() + "-file") << "x";
  ::setenv("LOCALAPPDATA", (data_.string() + "-file").c_str(), 1);  // a file where a folder must go
  Client c(server_.port());
  auto r = c.request("POST", kToken + "/api/language", {{"content-type", "application/json"}}, "\"en\"");
  // Removed before the first ASSERT, which would leave the test at once and the file behind.
  fs::remove(data_.string() + "-file");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  // Only the start of the error suffix is compared, as the number and text after it depend on the
  // system.
  EXPECT_NE(r->body.find("(os error "), std::string::npos) << r->body;
}

// A missing or wrong token gives 404, even when it differs only in its last digit, while a known
// path with the wrong method gives 405. The query string plays no part in finding the route.
TEST_F(Routes, EverythingLiesUnderTheToken) {
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {
      {"GET", "/api/language", 404},
      {"GET", kToken, 404},
      {"GET", "/0123456789abcdef0123456789abcdee/api/language", 404},
      {"GET", kToken + "/api/language?x=1", 200},
      {"DELETE", kToken + "/api/language", 405},
      {"GET", kToken + "/api/alive", 405},
      {"POST", kToken + "/api/session", 405},
      {"POST", kToken + "/api/alive", 200},
      {"POST", kToken + "/api/close", 200},
  };
  Client c(server_.port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.target);
    auto r = c.request(k.method, k.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status != 200) { EXPECT_EQ(r->body, ""); }
  }
}

}  // namespace
}  // namespace tessora::host
