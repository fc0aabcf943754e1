// The editor's files over loopback through the real route table: the page routes, the
// stored-file table by exact name, and the OCCT wasm's gzip or plain answer by the request's
// accept-encoding lines.
#include "host/editor_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/routes.hpp"
#include "host_test_support.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "tessora_web.hpp"

namespace tessora::host {
namespace {

using testing::Client;
using testing::WireResponse;
using Lines = std::vector<std::pair<std::string, std::string>>;

using test::kToken;

// A file that can't be opened gives an empty string and no error, so a caller that needs the
// content has to check for that itself.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The content type a served name must have, from its extension alone.
std::string expected_type(std::string_view name) {
  // The length is tested first because the subtraction is unsigned: a name shorter than the suffix
  // would wrap round and make substr throw.
  const auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".wasm")) return "application/wasm";
  // Matches no real content type, so a stored file with an extension not listed here makes its
  // test fail.
  return "?";
}

// Throwing turns a missing entry into a failed test with its name in the message, instead of a
// null dereference in the caller.
const web::StoredFile& stored(std::string_view name) {
  const web::StoredFile* file = web::find_stored_file(name);
  if (file == nullptr) throw std::runtime_error("not in the table: " + std::string(name));
  return *file;
}

class EditorFilesTest : public ::testing::Test {
 protected:
  // One server is shared by the whole suite, and the tests only send it GET requests, so their
  // order doesn't matter. A default ServerState is enough for these routes.
  static void SetUpTestSuite() {
    server_ = new testing::TestServer(build_router(kToken, ServerState{}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Puts the valid token in front of the path and uses a new client for each request. A missing or
  // cut-off answer throws, so callers can go straight to status, headers and body.
  static WireResponse get(std::string_view path, Lines headers = {}) {
    Client client(server_->port());
    auto res = client.request("GET", std::string(kToken) + std::string(path), std::move(headers));
    if (!res || !res->complete) throw std::runtime_error("no complete answer for " + std::string(path));
    return *res;
  }

  static testing::TestServer* server_;
};
testing::TestServer* EditorFilesTest::server_ = nullptr;

// The headers a handler set, in order: what the server adds for framing is left out.
std::vector<std::string> handler_header_names(const WireResponse& res) {
  // Tests compare the whole list, so an extra header or a different order fails as well as a
  // missing one.
  std::vector<std::string> names;
  for (const auto& [name, value] : res.headers) {
    if (name != "content-length" && name != "connection" && name != "date") names.push_back(name);
  }
  return names;
}

TEST_F(EditorFilesTest, PageAtTokenAndIndexWithVersionFilledIn) {
  const WireResponse root = get("/");
  const WireResponse index = get("/index.html");
  for (const WireResponse* res : {&root, &index}) {
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(handler_header_names(*res), std::vector<std::string>{"content-type"});
    EXPECT_EQ(res->body.find("{{VERSION}}"), std::string::npos);
    EXPECT_NE(res->body.find("Tessora V2.0"), std::string::npos);
  }
  EXPECT_EQ(root.body, index.body);
  // The marker must still be in the template; otherwise its absence from the served page would
  // prove nothing about the version being filled in.
  EXPECT_NE(web::page_template().find("{{VERSION}}"), std::string_view::npos);
}

TEST_F(EditorFilesTest, IconIsAnIcoOfFifteenPngImages) {
  const WireResponse res = get("/app.ico");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "image/x-icon");
  EXPECT_EQ(res.body, web::app_icon());
  const std::string& ico = res.body;
  // The directory takes 6 header bytes plus 15 entries of 16 bytes, 246 in all, so the entry reads
  // below stay inside the data.
  ASSERT_GE(ico.size(), 6u + 15 * 16);
  // The header is three little-endian 16-bit numbers: 0, type 1 for an icon, and 15 images. The
  // explicit length 6 keeps the zero bytes in the string.
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\x0f\0", 6));
  const int sizes[] = {256, 128, 96, 80, 72, 64, 56, 48, 40, 36, 32, 28, 24, 20, 16};
  for (int i = 0; i < 15; ++i) {
    const auto* entry = reinterpret_cast<const unsigned char*>(ico.data() + 6 + 16 * i);
    // Width is stored in one byte, so 256 is written as 0: 256 & 0xff is 0, while 128 stays 128.
    EXPECT_EQ(entry[0], sizes[i] & 0xff) << i;
    EXPECT_EQ(entry[6], 32) << "bits per pixel, image " << i;
    // Bytes 12 to 15 of an entry hold the image's position from the start of the file, lowest byte
    // first.
    const std::uint32_t offset = entry[12] | entry[13] << 8 | entry[14] << 16 | entry[15] << 24;
    // Stops the test before substr could throw on an offset beyond the end.
    ASSERT_LT(offset + 8, ico.size());
    EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n") << i;
  }
}

TEST_F(EditorFilesTest, CaptionBinderIsServedWhenThisBuildHasIt) {
  // The script is optional in a build; an empty string stands for its absence and skips the test.
  if (web::localize_script().empty()) GTEST_SKIP() << "web/qen-localize.js is not in this build";
  const WireResponse res = get("/qen-localize.js");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "text/javascript");
  EXPECT_EQ(res.body, web::localize_script());
}

TEST_F(EditorFilesTest, TableHoldsThePackagesFilesAndNotTheOwnRouteFiles) {
  std::set<std::string> names;
  for (const web::StoredFile& file : web::stored_files()) names.insert(file.name);
  for (const char* required :
       {"vendor/three/three.module.js", "vendor/three/examples/jsm/controls/OrbitControls.js",
        "vendor/three/examples/jsm/controls/TransformControls.js", "occt/occt-wasm.js",
        "occt/occt-wasm.wasm", "step-products.mjs"}) {
    EXPECT_TRUE(names.count(required)) << required;
  }
  // Names with a route of their own, and build files that lie next to the sources, must not be
  // reachable through the table as well.
  for (const char* own : {"index.html", "app.ico", "qen-localize.js", "CMakeLists.txt", "package.json"}) {
    EXPECT_FALSE(names.count(own)) << own;
  }
  // Files are stored under the names they are served by, so no name may still show the source
  // folder it was taken from.
  for (const std::string& name : names) {
    EXPECT_FALSE(name.starts_with("node_modules/") || name.starts_with("native/")) << name;
  }
}

TEST_F(EditorFilesTest, EveryStoredFileIsServedByNameWithItsType) {
  for (const web::StoredFile& file : web::stored_files()) {
    // A gzip entry's body depends on the request's accept-encoding, so comparing it with the
    // stored bytes would fail for this request without headers.
    if (file.gzip) continue;  // the wasm has tests of its own below
    const WireResponse res = get("/" + std::string(file.name));
    EXPECT_EQ(res.status, 200) << file.name;
    EXPECT_EQ(res.header("content-type"), expected_type(file.name)) << file.name;
    EXPECT_EQ(handler_header_names(res), std::vector<std::string>{"content-type"}) << file.name;
    // A plain boolean comparison keeps a mismatch from printing two whole files into the log.
    EXPECT_TRUE(res.body == file.bytes()) << file.name;
  }
}

TEST_F(EditorFilesTest, OnlyExactNamesMatch) {
  // Makes sure the name exists, so that the 404 rows below fail to match because of their
  // spelling. They vary case, slashes, a dot segment and the suffix, and none of these may be
  // normalised into a hit.
  ASSERT_NE(web::find_stored_file("step-products.mjs"), nullptr);
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"/step-products.mjs", 200},
      {"/%73tep-products.mjs", 200},  // the router decodes before the lookup
      {"/Step-products.mjs", 404},
      {"/STEP-PRODUCTS.MJS", 404},
      {"/./step-products.mjs", 404},
      {"//step-products.mjs", 404},
      {"/step-products.mjs/", 404},
      {"/step-products", 404},
      {"/occt/", 404},
      {"/occt", 404},
      {"/vendor/three", 404},
      {"/vendor/three/", 404},
      {"/no-such-file.js", 404},
      {"/occt/occt-wasm.wasm.gz", 404},
      {"/node_modules/three/build/three.module.js", 404},
      {"/package.json", 404},
  };
  for (const auto& c : cases) {
    const WireResponse res = get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    // A miss gives a bare 404: no body and no header set by a handler.
    if (c.status == 404) {
      EXPECT_TRUE(res.body.empty()) << c.path;
      EXPECT_EQ(handler_header_names(res), std::vector<std::string>{}) << c.path;
    }
  }
}

TEST_F(EditorFilesTest, WrongOrMissingTokenIsNotFound) {
  for (const char* target : {"/app.ico", "/ffffffffffffffffffffffffffffffff/app.ico",
                             "/0123456789abcdef0123456789abcdef", "/step-products.mjs"}) {
    // Uses the client directly because get() would put the valid token in front of the target.
    Client client(server_->port());
    auto res = client.request("GET", target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 404) << target;
    EXPECT_TRUE(res->body.empty()) << target;
  }
}

TEST_F(EditorFilesTest, ThreeAddOnsImportTheModuleByRelativePath) {
  const std::string module = get("/vendor/three/three.module.js").body;
  EXPECT_NE(module.find("REVISION = '156'"), std::string::npos);
  for (const char* addon : {"OrbitControls", "TransformControls"}) {
    const std::string body = get(std::string("/vendor/three/examples/jsm/controls/") + addon + ".js").body;
    // From vendor/three/examples/jsm/controls/, three steps up lead to vendor/three/, where
    // three.module.js is served. A bare 'three' import would need an import map in the browser,
    // hence the two checks that none is left.
    EXPECT_NE(body.find("} from '../../../three.module.js';"), std::string::npos) << addon;
    EXPECT_EQ(body.find("from 'three'"), std::string::npos) << addon;
    EXPECT_EQ(body.find("from \"three\""), std::string::npos) << addon;
  }
}

// --- The OCCT wasm ---------------------------------------------------------------------

TEST_F(EditorFilesTest, WasmIsStoredAsOneBareGzipMemberOfThePackagesModule) {
  const std::string_view member = stored("occt/occt-wasm.wasm").bytes();
  // A gzip member has a 10-byte header and an 8-byte trailer, so 18 is the least size that makes
  // the reads below valid.
  ASSERT_GE(member.size(), 18u);
  // 1f 8b marks gzip and 08 the deflate method. The remaining header fields are pinned to neutral
  // values, so the header carries no trace of the time or machine of the build.
  EXPECT_EQ(member.substr(0, 3), std::string_view("\x1f\x8b\x08", 3));
  EXPECT_EQ(member[3], 0) << "no flags: no file name, comment or extra field";
  EXPECT_EQ(member.substr(4, 4), std::string_view("\0\0\0\0", 4)) << "modification time 0";
  // The cast matters where char is signed, since the byte would otherwise compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(member[9]), 255) << "operating system unknown";

  Result<std::string> module = gunzip(member);
  ASSERT_TRUE(module) << module.error().message();
  // These are the wasm magic and version 1, given with an explicit length because the string
  // starts with a zero byte.
  EXPECT_EQ(module->substr(0, 8), std::string("\0asm\1\0\0\0", 8));
  const std::string package = read_file(TESSORA_OCCT_WASM);
  // An unreadable path would give an empty string, so this failure is reported with the path
  // before the modules are compared.
  ASSERT_FALSE(package.empty()) << TESSORA_OCCT_WASM;
  EXPECT_TRUE(*module == package) << "decompressed module differs from the package's";
}

TEST_F(EditorFilesTest, WasmEncodingFollowsAcceptEncodingLines) {
  const std::string_view member = stored("occt/occt-wasm.wasm").bytes();
  const std::string package = read_file(TESSORA_OCCT_WASM);
  // Elements are split at commas, trimmed and compared without regard to case, and must be exactly
  // "gzip". A parameter spoils the match, so "gzip;q=1.0" gets the plain module just as "gzip;q=0"
  // does, and a wildcard doesn't count either.
  const struct {
    std::vector<std::string> lines;
    bool gzip;
  } cases[] = {
      {{"gzip, deflate, br"}, true},
      {{"deflate, GZIP"}, true},
      {{"br", "gzip"}, true},
      {{"\tgzip ,br"}, true},
      {{}, false},
      {{"identity"}, false},
      {{"gzip;q=1.0"}, false},
      {{"gzip;q=0"}, false},
      {{"x-gzip, *"}, false},
      {{"br, gzip\x80"}, false},
      {{"deflate, caf\xc3\xa9, gzip"}, false},  // a byte outside visible ASCII: the line is skipped
      {{"gzip\x80", "gzip"}, true},            // ... but the next line still counts
  };
  for (const auto& c : cases) {
    Lines headers;
    // Each string goes out as its own header line, so {"br", "gzip"} tests two separate
    // accept-encoding fields and not one joined list.
    for (const std::string& line : c.lines) headers.emplace_back("accept-encoding", line);
    const WireResponse res = get("/occt/occt-wasm.wasm", headers);
    const std::string label = c.lines.empty() ? "(none)" : c.lines.front();
    EXPECT_EQ(res.status, 200) << label;
    if (c.gzip) {
      EXPECT_EQ(handler_header_names(res),
                (std::vector<std::string>{"content-type", "content-encoding", "vary"}))
          << label;
      EXPECT_EQ(res.header("content-encoding"), "gzip") << label;
      EXPECT_EQ(res.body.size(), member.size()) << label;
      EXPECT_TRUE(res.body == member) << label;
    } else {
      // The plain answer carries vary too, because a cache must keep the two forms apart whichever
      // one it stored first.
      EXPECT_EQ(handler_header_names(res), (std::vector<std::string>{"content-type", "vary"})) << label;
      EXPECT_EQ(res.body.size(), package.size()) << label;
      EXPECT_TRUE(res.body == package) << label;
    }
    EXPECT_EQ(res.header("content-type"), "application/wasm") << label;
    EXPECT_EQ(res.header("vary"), "Accept-Encoding") << label;
  }
}

TEST(AcceptsGzip, WholeElementsOfVisibleAsciiLines) {
  // Calling the function directly allows bytes that are awkward to send in a header, such as zero,
  // which needs the explicit length 5. Empty elements are passed over, so "br,,gzip" still
  // matches. The row with five lines expects false, so each of its lines must fail to match.
  const struct {
    std::vector<std::string_view> lines;
    bool gzip;
  } cases[] = {
      {{"gzip"}, true},
      {{" GZip "}, true},
      {{"br,,gzip"}, true},
      {{"identity", "deflate", "gZIP"}, true},
      {{"gzip\x7f"}, false},
      {{std::string_view("gzip\0", 5)}, false},
      {{"gzip\x01, br"}, false},
      {{"g zip", "gzip ;q=1", "gzip2", "*", ""}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepts_gzip(c.lines), c.gzip) << (c.lines.empty() ? "(none)" : c.lines.front());
  }
}

TEST(StoredFileResponse, DamagedMemberAnswers500OnlyWhenItMustBeDecompressed) {
  // The first 1000 bytes keep the gzip header intact but cut the compressed stream short, so the
  // damage shows only on decompression.
  const std::string damaged = std::string(stored("occt/occt-wasm.wasm").bytes().substr(0, 1000));
  // The entry points into damaged, so that string must outlive it. The final true marks the
  // content as gzip.
  const web::StoredFile file{"occt/occt-wasm.wasm", "application/wasm", damaged.data(),
                             damaged.data() + damaged.size(), true};
  const std::string_view gzip[] = {"gzip"};
  // An empty accept list forces decompression, which fails; the 500 must not carry headers already
  // meant for the successful answer.
  const net::Response failed = stored_file_response(file, {});
  EXPECT_EQ(failed.status(), net::http::status::internal_server_error);
  EXPECT_TRUE(failed.headers().empty());
  EXPECT_EQ(failed.fixed_size(), 0u);
  // A client that takes gzip gets the stored bytes as they are, without decompression, so the same
  // cut member gives 200.
  const net::Response passed = stored_file_response(file, gzip);
  EXPECT_EQ(passed.status(), net::http::status::ok);
  ASSERT_EQ(passed.fixed_parts().size(), 1u);
  EXPECT_EQ(passed.fixed_parts()[0], damaged);
}

TEST(Gunzip, DamagedMembersFail) {
  const std::string_view member = stored("occt/occt-wasm.wasm").bytes();
  // Cut off after 4096 bytes, so the stream never reaches its end or its trailer.
  std::string corrupt(member.substr(0, 4096));
  std::string bad_crc(member);
  // The last 8 bytes are the CRC and then the length, 4 bytes each, so the sixth from the end lies
  // in the CRC. XOR with a nonzero value is certain to change it, while the compressed data stays
  // intact.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  // One byte after a complete member is an error too: the input must be exactly one member.
  std::string trailing = std::string(member) + "x";
  for (const std::string* damaged : {&corrupt, &bad_crc, &trailing}) {
    EXPECT_FALSE(gunzip(*damaged)) << damaged->size();
  }
  // Empty input has to fail and not pass as an empty module.
  EXPECT_FALSE(gunzip(""));
  EXPECT_FALSE(gunzip("not gzip at all"));
}

}  // namespace
}  // namespace tessora::host
