// Writes the seed corpus of the coordinate-frame scanner's fuzz target into the given folder:
// small STEP texts of one product, an assembly, two roots and the lexical corners (strings,
// comments, lower-case sections), each behind the target's two split bytes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string step_file(const std::string& data) {
  return "ISO-10303-21;\nHEADER;\nFILE_NAME('a;b','#1=X(',(''),(''),'','','');\nENDSEC;\nDATA;\n" + data +
         "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::string product(int n, const std::string& kind = "SHAPE_REPRESENTATION") {
  const auto s = [](int v) { return std::to_string(v); };
  return "#" + s(n) + "=PRODUCT_DEFINITION('design','',#900,#901);\n#" + s(n + 1) +
         "=PRODUCT_DEFINITION_SHAPE('','',#" + s(n) + ");\n#" + s(n + 2) + "=" + kind + "('',(#902),#903);\n#" +
         s(n + 3) + "=SHAPE_DEFINITION_REPRESENTATION(#" + s(n + 1) + ",#" + s(n + 2) + ");\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: frame_fuzz_seeds <folder>\n";
    return 2;
  }
  const std::vector<std::string> seeds = {
      step_file(product(10)),
      step_file(product(10) + product(20) +
                "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','','',#10,#20,$);\n#31=PRODUCT_DEFINITION_SHAPE('','',#30);\n"),
      step_file(product(10) + product(20)),
      step_file(product(10, "REPRESENTATION")),
      step_file("#10=PRODUCT_DEFINITION('a;#99','\"',#900,#901);\n/*/ #11=X(;'*/\n" + product(20)),
      "ISO-10303-21;\nHEADER;\nENDSEC;\ndata/* x */;\n" + product(10) + "endsec;\n",
      step_file(" # +10 = PRODUCT_DEFINITION ( 'it''s',#1,#2) ;\n#18446744073709551600=A(#1);\n"),
  };
  int i = 0;
  for (const auto& seed : seeds) {
    std::ofstream out(std::filesystem::path(argv[1]) / ("seed-" + std::to_string(i) + ".step"), std::ios::binary);
    out << static_cast<char>(i) << static_cast<char>(37 * i) << seed;
    ++i;
  }
  return 0;
}
