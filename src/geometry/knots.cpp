/*
 * Checks knot lists and answers questions about them: which span holds a parameter, where the
 * interior knots lie, and where knots repeat often enough to form a crease. Validation comes
 * first, since the span search subtracts the degree from the knot count without checking it again.
 * The two crease queries guard their own sizes and group knots through one shared helper, one over
 * the whole list and the other over the stretch near a parameter.
 */
#include "geometry/knots.hpp"

#include <execinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/number_format.hpp"
#include "geometry/basis.hpp"
#include "geometry/kernel_error.hpp"
#include "geometry/switches.hpp"
#include "geometry/vec.hpp"

namespace tessora::geometry {
namespace {

std::string backtrace_text() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    // backtrace_symbols gives null when it cannot allocate; the frames are then still counted,
    // each as "?".
    text += std::to_string(i) + ": " + (symbols != nullptr ? symbols[i] : "?");
  }
  // The strings share one allocated block, so a single free releases them all, after the text has
  // copied them.
  std::free(symbols);
  return text;
}

// With VOREL_DEBUG_KNOTS on, the rejection text grows a bracket part with the knots, and the
// whole report goes to standard error in one write so lines of other threads do not interleave.
Error report_knot_rejection(const char* message, std::span<const double> knots, std::size_t degree) {
  if (!debug_knots_enabled()) return kernel_error(message);
  double worst = -std::numeric_limits<double>::infinity();
  std::size_t worst_index = 0;
  // A tie keeps the first index. Knots 0, 0, 2, 1.5, 3, 3 give a worst descent of 0.5 at index 2.
  for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
    const double descent = knots[i] - knots[i + 1];
    if (i == 0 || descent > worst) {
      worst = descent;
      worst_index = i;
    }
  }
  std::string detail = std::string(message) + " [degree=" + std::to_string(degree) +
                       " count=" + std::to_string(knots.size()) + " worst_descent=" + format_exponent(worst, 6) +
                       " at index " + std::to_string(worst_index) +
                       " knots=" + debug_list(std::vector<double>(knots.begin(), knots.end())) + "]";
  const std::string report = "KNOT-REJECT " + detail + "\n" + backtrace_text() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return kernel_error(std::move(detail));
}

}  // namespace

Status validate_knots(std::span<const double> knots, std::size_t degree) {
  const std::size_t m = knots.size();
  const std::size_t p = degree;
  if (p == 0) return kernel_error("KnotVector: degree must be >= 1");
  // Must precede all indexing: with m >= 2p + 2 the subscript m - 1 - k below cannot wrap.
  if (m < 2 * p + 2) {
    return kernel_error("KnotVector: need at least " + std::to_string(2 * p + 2) + " knots for degree " +
                        std::to_string(p) + ", got " + std::to_string(m));
  }
  // Must precede the order test, whose comparison is false for NaN and would let it through.
  for (double k : knots) {
    if (!std::isfinite(k)) return kernel_error("KnotVector: knots must be finite");
  }
  for (std::size_t i = 0; i + 1 < m; ++i) {
    if (knots[i] - kKnotTolerance > knots[i + 1]) {
      return report_knot_rejection("KnotVector: knots must be non-decreasing", knots, degree);
    }
  }
  // Each end needs p + 1 equal knots. For degree 2, 0, 0, 0, 1, 1, 1 passes, while 0, 0, 0.5, 1,
  // 1, 1 fails at the start when k is 2.
  for (std::size_t k = 1; k <= p; ++k) {
    if (std::fabs(knots[k] - knots[0]) > kKnotTolerance) {
      return report_knot_rejection("KnotVector: expected clamped start", knots, degree);
    }
    if (std::fabs(knots[m - 1 - k] - knots[m - 1]) > kKnotTolerance) {
      return report_knot_rejection("KnotVector: expected clamped end", knots, degree);
    }
  }
  if (knots[m - 1] - knots[0] <= kKnotTolerance) {
    return report_knot_rejection("KnotVector: degenerate parameter range", knots, degree);
  }
  return {};
}

bool knots_within(std::span<const double> a, std::span<const double> b, double tolerance) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Two equal infinities fail as well, since their difference is NaN.
    if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
  }
  return true;
}

std::size_t find_span(std::span<const double> knots, std::size_t degree, double t) {
  const std::size_t m = knots.size();
  const std::size_t p = degree;
  const double t0 = knots[p];
  const double t1 = knots[m - 1 - p];
  const double tc = clamp_parameter(t, t0, t1);
  if (tc >= t1) {
    // Steps back over empty spans at the end: degree 2 with knots 0, 0, 0, 1, 2, 2, 2, 2 starts at
    // 4 and settles on 3, the span from 1 to 2.
    std::size_t s = m - p - 2;
    while (s > p && knots[s] >= knots[s + 1]) --s;
    return s;
  }
  if (tc <= t0) {
    std::size_t s = p;
    while (s < m - p - 2 && tc >= knots[s + 1]) ++s;
    return s;
  }
  // Invariant knots[low] <= tc < knots[high] (tc lies strictly inside the domain here), so the
  // interval shrinks at every step; the width test only guards knots that dip by a hair.
  std::size_t low = p;
  std::size_t high = m - p - 1;
  std::size_t mid = (low + high) / 2;
  for (;;) {
    // For knots 0, 0, 0, 1, 2, 2, 2 of degree 2 and t = 0.5, mid is 3, high drops to 3 and the
    // width test returns 2. NaN fails both comparisons, so the first mid is returned.
    if (knots[mid] > tc) {
      high = mid;
    } else if (!(tc >= knots[mid + 1])) {
      return mid;
    } else {
      low = mid;
    }
    if (high - low <= 1) return low;
    mid = (low + high) / 2;
  }
}

std::vector<double> interior_breakpoints(const std::vector<double>& knots, std::size_t degree) {
  return interior_knots(knots, knots[degree], knots[knots.size() - 1 - degree]);
}

namespace {

// The crease runs among knots[from, to), grouped from `from` on.
std::vector<KnotRun> creases_among(std::span<const double> knots, std::size_t degree, std::size_t from, std::size_t to) {
  std::vector<KnotRun> out;
  const double lo = knots[degree], hi = knots[knots.size() - degree - 1];
  for (std::size_t i = from; i < to;) {
    // The run is measured from its first knot, not from neighbour to neighbour, so close knots
    // cannot chain into a wide run. It may go past `to`, so that its multiplicity is counted in
    // full.
    std::size_t j = i + 1;
    while (j < knots.size() && knots[j] - knots[i] <= kKnotTolerance) ++j;
    const double last = knots[j - 1];
    // For degree 3, an interior knot standing three times is a crease, and one standing twice is
    // not.
    if (knots[i] - lo > kKnotTolerance && hi - last > kKnotTolerance && j - i >= degree) out.push_back({knots[i], last});
    i = j;
  }
  return out;
}

}  // namespace

std::vector<KnotRun> crease_runs(std::span<const double> knots, std::size_t degree) {
  // Keeps the domain subscripts in range, as these knots need not have been validated.
  if (degree == 0 || knots.size() < 2 * (degree + 1)) return {};
  return creases_among(knots, degree, 0, knots.size());
}

std::optional<KnotRun> crease_near(std::span<const double> knots, std::size_t degree, double t, double reach) {
  // The negated test turns away a NaN reach along with a negative one.
  if (degree == 0 || knots.size() < 2 * (degree + 1) || !(reach >= 0)) return std::nullopt;
  // From the start of the run before the first knot that could reach t, to past the last.
  auto from = static_cast<std::size_t>(std::lower_bound(knots.begin(), knots.end(), t - reach - kKnotTolerance) - knots.begin());
  while (from > 0 && knots[from] - knots[from - 1] <= kKnotTolerance) --from;
  // A run starting beyond t + reach cannot hold t, so grouping starts no run from there on.
  const auto to = static_cast<std::size_t>(std::upper_bound(knots.begin(), knots.end(), t + reach) - knots.begin());
  std::optional<KnotRun> nearest;
  const auto gap = [t](const KnotRun& run) { return t < run.first ? run.first - t : t > run.last ? t - run.last : 0.0; };
  for (const KnotRun& run : creases_among(knots, degree, from, to)) {
    // On equal gaps the earlier run stays. With creases at 0.4 and 0.5, t = 0.47 and reach 0.1,
    // both qualify and 0.5 wins.
    if (gap(run) <= reach && (!nearest || gap(run) < gap(*nearest))) nearest = run;
  }
  return nearest;
}

Result<KnotVector> KnotVector::create(std::vector<double> knots, std::size_t degree) {
  // A rejection returns here, before the list is moved into a KnotVector.
  TESSORA_TRY(validate_knots(knots, degree));
  return KnotVector{std::move(knots), degree};
}

std::vector<double> KnotVector::basis_values(std::size_t span, double t) const {
  return basis_values_list(knots, degree, span, t);
}

}  // namespace tessora::geometry
