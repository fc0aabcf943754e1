// STEP texts for the coordinate-frame insertion: a file around a DATA section, and products
// that are roots of it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace tessora::solidworks::fixtures {

inline std::string step_file(const std::string& data) {
  return "ISO-10303-21;\nHEADER;\nFILE_NAME('a;b','#1=X(',(''),(''),'','','');\nENDSEC;\nDATA;\n" + data +
         "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A product definition #n with its shape #n+1, its representation #n+2 (of `kind`) and their
// link #n+3.
inline std::string product(std::uint64_t n, const std::string& kind = "SHAPE_REPRESENTATION") {
  std::ostringstream out;
  out << "#" << n << "=PRODUCT_DEFINITION('design','',#900,#901);\n"
      << "#" << n + 1 << "=PRODUCT_DEFINITION_SHAPE('','',#" << n << ");\n"
      << "#" << n + 2 << "=" << kind << "('',(#902),#903);\n"
      << "#" << n + 3 << "=SHAPE_DEFINITION_REPRESENTATION(#" << n + 1 << ",#" << n + 2 << ");\n";
  return out.str();
}

}  // namespace tessora::solidworks::fixtures
