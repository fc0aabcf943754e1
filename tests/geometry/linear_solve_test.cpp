/*
 * Checks dense elimination, banded elimination and the band storage that falls back from the
 * second to the first, partly against hand-worked systems and partly against Eigen. Tolerances are
 * used where the reference is Eigen or a rounded hand value; bit equality is demanded where two
 * routes should carry out the same arithmetic, such as band storage against dense rows or one
 * shared elimination against three separate solves. The random helpers build matrices with a heavy
 * diagonal, so the tests that want a failing or weak pivot put it in themselves. Fixed generator
 * seeds make a failing trial repeatable.
 */
#include "geometry/linear_solve.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace tessora::geometry {
namespace {

std::vector<double> random_list(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  std::vector<double> out(n);
  for (double& v : out) v = value(rng);
  return out;
}

// A diagonally dominant band matrix of size n and half-bandwidth d.
BandMatrix random_band(std::mt19937_64& rng, std::size_t n, std::size_t d) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  BandMatrix m(n, d);
  for (std::size_t i = 0; i < n; ++i) {
    // The lower bound is tested before subtracting because i - d would wrap around in unsigned
    // arithmetic. For n = 5, d = 2, row 1 fills columns 0 to 3.
    for (std::size_t j = i > d ? i - d : 0; j <= std::min(i + d, n - 1); ++j) m.set(i, j, value(rng));
    // Overwrites the diagonal value drawn above. It is at least 2d + 0.5, while the at most 2d
    // other entries of the row sum to no more than 2d in magnitude, so elimination without row
    // swaps meets no zero pivot.
    m.set(i, i, 2.0 * static_cast<double>(d) + 1.5 + value(rng));
  }
  return m;
}

DenseMatrix random_dense(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  DenseMatrix m(n, std::vector<double>(n));
  for (auto& row : m) {
    for (double& v : row) v = value(rng);
  }
  // Lifts each diagonal entry to at least n - 1, which the n - 1 other entries of its row cannot
  // exceed in total magnitude.
  for (std::size_t i = 0; i < n; ++i) m[i][i] += static_cast<double>(n);  // well conditioned
  return m;
}

// Independent reference using LU with full pivoting. The two pointers in the return select the
// vector's range constructor, which copies the values out before x is destroyed.
std::vector<double> eigen_solve(const DenseMatrix& a, const std::vector<double>& b) {
  const auto n = static_cast<Eigen::Index>(b.size());
  Eigen::MatrixXd m(n, n);
  Eigen::VectorXd rhs(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    rhs(i) = b[static_cast<std::size_t>(i)];
    for (Eigen::Index j = 0; j < n; ++j) m(i, j) = a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  }
  const Eigen::VectorXd x = m.fullPivLu().solve(rhs);
  return {x.data(), x.data() + n};
}

void expect_lists_near(const std::vector<double>& got, const std::vector<double>& want, double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  // Absolute near zero and relative for large values: with a tolerance of 1e-12, a wanted 5e12 may
  // be off by about 5.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance * (1 + std::fabs(want[i]))) << i;
}

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i])) << i;
  }
}

TEST(SolveDense, SmallCasesAndTexts) {
  struct Case {
    DenseMatrix a;
    std::vector<double> b;
    std::vector<double> x;  // empty: `error` expected
    std::string error;
  };
  // The two small diagonal entries bracket the pivot limit of 1e-13 times the largest entry: 1e-14
  // counts as singular, while 2e-13 is accepted and gives 1 / 2e-13 = 5e12.
  const std::vector<Case> cases = {
      {{{0, 1}, {1, 0}}, {2, 3}, {3, 2}, ""},  // needs the row swap
      {{{2}}, {4}, {2}, ""},
      {{{1, 2}, {2, 4}}, {1, 2}, {}, "solve_dense: singular matrix"},
      {{{0, 0}, {0, 0}}, {1, 2}, {}, "solve_dense: singular matrix"},
      {{{1, 0}, {0, 1e-14}}, {1, 1}, {}, "solve_dense: singular matrix"},  // below 1e-13 of the largest
      {{{1, 0}, {0, 2e-13}}, {1, 1}, {1, 5e12}, ""},
      {{{NAN, 1}, {1, 1}}, {1, 1}, {}, "solve_dense: singular matrix"},  // a NaN pivot is never chosen
      {{}, {}, {}, "solve_dense: matrix must be square and match RHS"},
      {{{1, 0}, {0, 1}}, {1}, {}, "solve_dense: matrix must be square and match RHS"},
      {{{1, 0}, {0}}, {1, 1}, {}, "solve_dense: matrix must be square and match RHS"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = solve_dense(cases[i].a, cases[i].b);
    if (cases[i].x.empty()) {
      ASSERT_FALSE(got) << i;
      EXPECT_EQ(got.error().message(), cases[i].error) << i;
    } else {
      ASSERT_TRUE(got) << i << " " << got.error().message();
      expect_lists_near(*got, cases[i].x, 1e-12);
    }
  }
}

TEST(SolveDense, PivotTieGoesToTheLaterRow) {
  // Both rows offer |1| in column 0; the later row pivots, so the first step subtracts row 0
  // from the swapped row 1 and the answer is exact either way, but the elimination order shows in
  // the bits of an inexact system.
  const DenseMatrix a = {{1, 1.0 / 3}, {-1, 0.7}};
  const std::vector<double> b = {0.1, 0.2};
  auto got = solve_dense(a, b);
  ASSERT_TRUE(got);
  // By hand with row 1 as pivot: f = 1 / −1 = −1; row 0 becomes (0, 1/3 + 0.7), rhs 0.1 + 0.2.
  const double x1 = (0.1 - -1.0 * 0.2) / (1.0 / 3 - 0.7 * -1.0);
  // Back substitution into the pivot row -x0 + 0.7 * x1 = 0.2. Both formulas keep the solver's
  // order of operations, because the checks below are exact and a rearranged formula could round
  // differently.
  const double x0 = (0.2 - 0.7 * x1) / -1.0;
  EXPECT_EQ((*got)[1], x1);
  EXPECT_EQ((*got)[0], x0);
}

TEST(SolveDense, RefusesMoreUnknownsThanTheLimit) {
  const std::size_t n = kDenseSolveLimit + 1;
  DenseMatrix a(n, std::vector<double>(n, 0.0));
  auto got = solve_dense(std::move(a), std::vector<double>(n, 1.0));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "solve_dense: 2049 unknowns exceed the dense solver's limit of 2048");
  BandMatrix band(n, 1);  // all zero: the banded solve falls back and is refused before the copy
  auto banded = band.solve(std::vector<double>(n, 1.0));
  ASSERT_FALSE(banded);
  // The prefix names the dense solver, which shows that the all-zero band got past the banded
  // attempt and was refused in the fallback.
  EXPECT_EQ(banded.error().message().rfind("solve_dense: ", 0), 0u);
}

TEST(SolveDense, AgreesWithEigenOnRandomSystems) {
  std::mt19937_64 rng(31);
  for (std::size_t n : {1, 2, 3, 7, 20, 60}) {
    for (int trial = 0; trial < 5; ++trial) {
      const DenseMatrix a = random_dense(rng, n);
      const std::vector<double> b = random_list(rng, n);
      auto got = solve_dense(a, b);
      ASSERT_TRUE(got);
      expect_lists_near(*got, eigen_solve(a, b), 1e-12);
    }
  }
}

TEST(SolveBanded, AgreesWithEigenAndReportsItsTexts) {
  std::mt19937_64 rng(32);
  for (std::size_t n : {1, 2, 5, 30}) {
    // For the small sizes the half-bandwidth reaches past the matrix edge, so clipping at the
    // borders is covered too.
    for (std::size_t d : {1, 2, 4}) {
      const BandMatrix band = random_band(rng, n, d);
      const DenseMatrix rows = band.to_dense();
      const std::vector<double> b = random_list(rng, n);
      auto got = solve_banded(rows, b, d);
      ASSERT_TRUE(got);
      expect_lists_near(*got, eigen_solve(rows, b), 1e-12);
      // The band storage gives the same bits as the dense rows.
      auto from_band = band.solve(b);
      ASSERT_TRUE(from_band);
      expect_same_bits(*from_band, *got);
    }
  }
  // The first matrix is regular but has a zero in the first pivot position, and the banded solver
  // does not swap rows. In the second, the pivot vanishes after one step: 1 - 1 * 1 = 0.
  EXPECT_EQ(solve_banded({{0, 1}, {1, 0}}, {1, 1}, 1).error().message(), "solve_banded: singular matrix");
  EXPECT_EQ(solve_banded({{1, 1}, {1, 1}}, {1, 1}, 1).error().message(), "solve_banded: singular matrix");
  EXPECT_EQ(solve_banded({{1, 0}, {0, 1}}, {}, 1).error().message(),
            "solve_banded: matrix must be square and match RHS");
  EXPECT_EQ(solve_banded({{1, 0}, {0, 1, 2}}, {1, 1}, 1).error().message(),
            "solve_banded: matrix must be square and match RHS");
  // Entries outside the band are never read.
  auto outside = solve_banded({{2, 0, 99}, {0, 2, 0}, {99, 0, 2}}, {2, 4, 6}, 1);
  ASSERT_TRUE(outside);
  // With the 99s ignored the matrix is twice the identity, so 2, 4, 6 halves to 1, 2, 3.
  EXPECT_EQ(*outside, (std::vector<double>{1, 2, 3}));
  // The banded-first solve of dense rows falls back to the dense solver when the band is not enough.
  auto fallback = solve_banded_first({{0, 1}, {1, 0}}, {2, 3}, 1);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (std::vector<double>{3, 2}));
  // The corner ones lie outside half-bandwidth 1. The band alone would give 1.5, 1, 1.5, and row 0
  // of the full matrix then yields 4.5 instead of 3, so the answer has to come from the dense
  // solver.
  auto untrusted = solve_banded_first({{2, 0, 1}, {0, 2, 0}, {1, 0, 2}}, {3, 2, 3}, 1);
  ASSERT_TRUE(untrusted);
  expect_lists_near(*untrusted, {1, 1, 1}, 1e-15);
}

TEST(BandMatrix, StorageAndDenseForm) {
  BandMatrix m(4, 1);
  EXPECT_EQ(m.values.size(), 12u);
  m.set(0, 0, 1);
  m.set(0, 1, 2);
  m.set(1, 0, 3);
  m.set(3, 3, 4);
  // Entry (i, j) sits at i * (2d + 1) + d + (j - i). Each row takes 2d + 1 = 3 slots, including
  // those that fall off the matrix at the first and last row, hence 12 values for 4 rows.
  EXPECT_EQ(m.values[0 * 3 + 1 + 0], 1);
  EXPECT_EQ(m.values[0 * 3 + 1 + 1], 2);
  EXPECT_EQ(m.values[1 * 3 + 1 - 1], 3);
  EXPECT_EQ(m.get(0, 3), 0);
  EXPECT_EQ(m.get(3, 0), 0);
  EXPECT_EQ(m.to_dense(), (DenseMatrix{{1, 2, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 4}}));
  // A length mismatch is reported with the banded text and does not go on to the dense solver.
  EXPECT_EQ(m.solve({1, 2}).error().message(), "solve_banded: matrix must be square and match RHS");
  EXPECT_EQ(m.solve({}).error().message(), "solve_banded: matrix must be square and match RHS");
}

TEST(BandMatrix, ZeroDiagonalFallsBackToTheDenseSolver) {
  // Regular overall, but the first pivot vanishes.
  BandMatrix m(3, 1);
  m.set(0, 0, 0);
  m.set(0, 1, 1);
  m.set(1, 0, 1);
  m.set(1, 1, 1);
  m.set(1, 2, 1);
  m.set(2, 1, 1);
  m.set(2, 2, 3);
  // Built from the solution 1, 2, 3: the rows give 2, 1 + 2 + 3 = 6 and 2 + 3 * 3 = 11.
  const std::vector<double> b = {2, 6, 11};
  auto got = m.solve(b);
  ASSERT_TRUE(got);
  auto dense = solve_dense(m.to_dense(), b);
  ASSERT_TRUE(dense);
  expect_same_bits(*got, *dense);
  expect_lists_near(*got, {1, 2, 3}, 1e-15);
}

TEST(BandMatrix, SharedEliminationIsBitIdenticalToThreeSolves) {
  std::mt19937_64 rng(33);
  std::uniform_int_distribution<int> pick(0, 3);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = 1 + static_cast<std::size_t>(rng() % 40);
    const std::size_t d = 1 + static_cast<std::size_t>(rng() % 5);
    BandMatrix band = random_band(rng, n, d);
    // Values 2 and 3 leave the dominant band alone, so about half of the trials take the plain
    // banded path.
    switch (pick(rng)) {
      case 0:  // a vanishing pivot: every axis goes to the dense solver
        band.set(0, 0, 0);
        break;
      case 1:  // weak diagonal: the residual test can fail for some axes only
        for (std::size_t i = 0; i < n; ++i) band.set(i, i, 1e-9 * band.get(i, i));
        break;
      default:
        break;
    }
    std::vector<double> x = random_list(rng, n), y = random_list(rng, n), z = random_list(rng, n);
    // Every seventh trial has an all-zero axis, as for points lying in a plane.
    if (trial % 7 == 0) y.assign(n, 0.0);
    auto shared = band.solve_shared(x, y, z);
    auto sx = band.solve(x), sy = band.solve(y), sz = band.solve(z);
    // The shared solve succeeds only if all three axes do; otherwise it must report the first
    // failing axis in the order x, y, z.
    ASSERT_EQ(shared.ok(), sx.ok() && sy.ok() && sz.ok()) << trial;
    if (!shared) {
      EXPECT_EQ(shared.error().message(), (!sx ? sx : !sy ? sy : sz).error().message());
      continue;
    }
    expect_same_bits((*shared)[0], *sx);
    expect_same_bits((*shared)[1], *sy);
    expect_same_bits((*shared)[2], *sz);
  }
  // Mismatched lists are solved one by one, the first error reported.
  BandMatrix band = random_band(rng, 3, 1);
  EXPECT_EQ(band.solve_shared({1, 2, 3}, {1}, {1, 2, 3}).error().message(),
            "solve_banded: matrix must be square and match RHS");
}

}  // namespace
}  // namespace tessora::geometry
