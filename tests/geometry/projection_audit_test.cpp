/*
 * Checks the tab-separated rows that write_audit_row appends to a file in the folder named by
 * VOREL_PROJECTION_AUDIT. The fixture gives each test an empty folder, and the tests compare the
 * whole file or look for its absence. ScopedEnv sets the variable before the first row of a block,
 * because later changes are not picked up.
 */
#include "geometry/projection_audit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures.hpp"
#include "geometry/surface.hpp"
#include "scoped_env.hpp"

namespace tessora::geometry {
namespace {

using testing::read_file;
using testing::ScopedEnv;

// Only the degrees and the net's size are set, enough for the last column, "3x2 cp 7x5"; the
// surface has no knots and can't be evaluated.
NurbsSurface surface_3x2_with_7x5_points() {
  NurbsSurface s;
  s.degree_u = 3;
  s.degree_v = 2;
  s.control_points.assign(7, std::vector<Vec4>(5));
  return s;
}

class ProjectionAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tessora-audit-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  // Both tests use the same folder name within a process, so the emptiness check needs this
  // removal.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(ProjectionAudit, AppendsRowsToAFileNamedByTheProcess) {
  ScopedEnv env{{"VOREL_PROJECTION_AUDIT", folder_.c_str()}};
  const NurbsSurface surface = surface_3x2_with_7x5_points();
  write_audit_row("geometry/surface", 12, surface, {0.5, 0.125, 0.0625}, {0.75, 0.5, 0.01});
  write_audit_row("geometry/surface", 13, NurbsSurface{}, {0, 0, 0}, {1, 1, 4});
  // The second and third columns are square roots of the third values passed: 0.0625 gives 0.25
  // and 0.01 gives 0.1.
  const std::string expected =
      "geometry/surface:12\t2.500000e-1\t1.000000e-1\t0.500000000\t0.125000000\t0.750000000\t0.500000000\t"
      "3x2 cp 7x5\n"
      "geometry/surface:13\t0.000000e0\t2.000000e0\t0.000000000\t0.000000000\t1.000000000\t1.000000000\t"
      "0x0 cp 0x0\n";
  EXPECT_EQ(read_file(folder_ / ("projection-audit-" + std::to_string(::getpid()) + ".tsv")), expected);

  // The folder is read once: a later change of the variable has no effect.
  env.set("VOREL_PROJECTION_AUDIT", nullptr);
  write_audit_row("again", 1, surface, {}, {});
  EXPECT_NE(read_file(folder_ / ("projection-audit-" + std::to_string(::getpid()) + ".tsv")), expected);
}

TEST_F(ProjectionAudit, MissingFolderOrVariableWritesNothing) {
  {
    ScopedEnv env{{"VOREL_PROJECTION_AUDIT", (folder_ / "missing").c_str()}};
    write_audit_row("geometry/surface", 12, NurbsSurface{}, {}, {});
    EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
  }
  {
    ScopedEnv env{{"VOREL_PROJECTION_AUDIT", nullptr}};
    write_audit_row("geometry/surface", 12, NurbsSurface{}, {}, {});
    // An unset variable sticks just as a folder does.
    env.set("VOREL_PROJECTION_AUDIT", folder_.c_str());
    write_audit_row("geometry/surface", 12, NurbsSurface{}, {}, {});
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
}

}  // namespace
}  // namespace tessora::geometry
