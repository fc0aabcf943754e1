/*
 * Pins the exact texts and codes that errors carry, and how a result or status is tested, read and
 * passed on.
 */
#include "base/error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

using tessora::Error;
using tessora::ErrorKind;
using tessora::Result;

TEST(Error, OsErrorsReadAsSystemMessageWithCode) {
  EXPECT_EQ(Error::os(ENOENT).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::os(EEXIST).message(), "File exists (os error 17)");
  EXPECT_EQ(Error::os(EEXIST).os_code(), EEXIST);
  EXPECT_EQ(Error::os(EEXIST).kind(), ErrorKind::Os);
}

TEST(Error, JobOutcomesHaveFixedTexts) {
  EXPECT_EQ(Error::panicked().message(), "task panicked");
  EXPECT_EQ(Error::cancelled().message(), "task was cancelled");
}

TEST(Result, CarriesValueOrError) {
  Result<std::string> good(std::string("x"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "x");
  Result<std::string> bad(Error::msg("nope"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
  auto forward = [](bool fail) -> tessora::Status {
    // The macro has to leave the lambda with the failed status; if it went on, the return below
    // would report success and "inner" would be lost.
    TESSORA_TRY(fail ? tessora::Status(Error::msg("inner")) : tessora::Status());
    return {};
  };
  EXPECT_TRUE(forward(false));
  EXPECT_EQ(forward(true).error().message(), "inner");
}
