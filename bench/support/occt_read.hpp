// The anchor most native benchmarks measure against: Open CASCADE reading a STEP file. Needs
// bench/support/occt_step.cmake.
#pragma once

#include <BRepCheck_Analyzer.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Shape.hxx>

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

// Open CASCADE reading a STEP file and checking what it built: STEPControl_Reader ReadFile +
// TransferRoots, then BRepCheck_Analyzer of the shape, best of the rounds.
struct OcctCheck {
  double seconds = 0;
  bool valid = false;
};
inline OcctCheck read_and_check_occt(int rounds, const char* path) {
  OcctCheck out;
  out.seconds = best_seconds(rounds, [&] {
    STEPControl_Reader reader;
    out.valid = false;
    if (reader.ReadFile(path) != IFSelect_RetDone) return;
    if (reader.TransferRoots() == 0) return;
    const TopoDS_Shape shape = reader.OneShape();
    out.valid = !shape.IsNull() && BRepCheck_Analyzer(shape).IsValid();
  });
  return out;
}

}  // namespace tessora::bench
