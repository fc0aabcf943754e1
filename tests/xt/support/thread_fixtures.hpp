// A rod whose side carries one thread-like band, as a threaded part's crest or root: the band is a
// face between two helical B-spline edges a quarter of the pitch apart and two quarter-turn arcs
// across its ends, the rest of the side one face round it, and flat ends close the rod. The helices
// run on past the band's ends, where the arcs cut them between their knots.
#pragma once

#include "body_fixtures.hpp"

namespace tessora::xt::testing {

struct ThreadBand {
  double turns = 20;   // a multiple of a sixth
  bool inner = false;  // the band lines the bore of a tube (its faces turned against their surface)
  bool cone = false;   // the side is a cone, widening up the axis by 10°, instead of a cylinder
  bool fitted = false; // the helices are cubic interpolants of the true helix, 32 points a turn, as a
                       // modeller fits them, instead of rational arcs
};

// The body, with its volume; the band's helices lie on the side exactly.
FixtureBody thread_band_rod(const ThreadBand& band);

}  // namespace tessora::xt::testing
