/*
 * Checks how a path is split into its last component and extension, how extensions are compared,
 * and how names with bad bytes become valid UTF-8.
 */
#include "base/path_names.hpp"

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(PathNames, LastComponentAndExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> name, ext;
  };
  // A final dot gives an empty extension, but no dot, or only a leading one, gives none. A
  // trailing "/" or "/." is passed over, while ".." and the root have no last component at all.
  const Case cases[] = {
      {"model.step", "model.step", "step"},
      {"dir/Model.SldAsm", "Model.SldAsm", "SldAsm"},
      {"dir/model.step.bak", "model.step.bak", "bak"},
      {"dir/a..stp", "a..stp", "stp"},
      {"dir/.step", ".step", std::nullopt},
      {"dir/noext", "noext", std::nullopt},
      {"dir/trailing.", "trailing.", ""},
      {"dir/part.sldprt/", "part.sldprt", "sldprt"},
      {"dir/part.sldprt/.", "part.sldprt", "sldprt"},
      {"dir/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last_component(c.path), c.name) << c.path;
    EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
  }
}

TEST(PathNames, ExtensionsCompareInAnyAsciiCase) {
  EXPECT_TRUE(has_extension("a/B.SLDPRT", "sldprt"));
  EXPECT_TRUE(has_extension("a/b.SlDpRt", "sldprt"));
  EXPECT_FALSE(has_extension("a/b.sldprt.bak", "sldprt"));
  EXPECT_FALSE(has_extension("a/.sldprt", "sldprt"));
  EXPECT_FALSE(has_extension("a/b.sldprtx", "sldprt"));
}

TEST(PathNames, TextFormsAreLossyUtf8) {
  // U+FFFD in UTF-8. The cut-off sequence E2 82 becomes one of them, not two, and the x after it
  // stays.
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(file_name_text("dir/caf\xE9.step"), "caf" + fffd + ".step");
  EXPECT_EQ(file_name_text("dir/a\xE2\x82x.sldprt"), "a" + fffd + "x.sldprt");
  EXPECT_EQ(file_name_text("dir/.."), "");
  EXPECT_EQ(path_text("/d\xFF/a.step"), "/d" + fffd + "/a.step");
}

}  // namespace
}  // namespace tessora
