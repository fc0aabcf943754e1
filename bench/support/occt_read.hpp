// The anchor most native benchmarks measure against: Open CASCADE reading a STEP file. Needs
// bench/support/occt_step.cmake.
#pragma once

#include <STEPControl_Reader.hxx>

#include <cstdio>
#include <cstdlib>

#include "measure.hpp"

namespace tessora::bench {

// STEPControl_Reader ReadFile + TransferRoots, best of the rounds; prints seconds, peak KiB and
// the roots transferred.
inline int read_occt(int rounds, const char* path) {
  int roots = 0;
  const double seconds = best_seconds(rounds, [&] {
    STEPControl_Reader reader;
    if (reader.ReadFile(path) != IFSelect_RetDone) {
      std::fprintf(stderr, "Open CASCADE cannot read %s\n", path);
      std::exit(1);
    }
    roots = reader.TransferRoots();
  });
  std::printf("%.6f %ld %d\n", seconds, peak_kib(), roots);
  return 0;
}

}  // namespace tessora::bench
