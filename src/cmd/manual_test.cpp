#include "cmd/manual.h"

#include <gtest/gtest.h>

#include "cli/manpage.h"
#include "cmd/commands.h"
#include "cmd/make_binaries.h"
#include "kitbag/binaries_sha256.h"
#include "kitbag/endpoints.h"

namespace kitbag::cmd {
namespace {

// The page names every endpoint this build was configured with, from the same constants the
// commands use, and the address make binaries downloads from.
TEST(Manual, ListsTheEndpointsOfThisBuild) {
  const std::string section = endpointsSection();
  ASSERT_EQ(std::size(endpoints::kAll), 7u);
  for (const auto& [variable, value] : endpoints::kAll) {
    const std::string line = std::string(variable) + " ";
    const size_t at = section.find("  " + line);
    ASSERT_NE(at, std::string::npos) << variable << "\n" << section;
    const size_t end = section.find('\n', at);
    EXPECT_TRUE(section.substr(at, end - at).ends_with(" " + std::string(value))) << variable;
  }
  EXPECT_NE(section.find("  " + tarURL()), std::string::npos) << section;
  // And the digest the archive must have, or that none is checked.
  EXPECT_NE(
      section.find(pinned::kBinariesSha256.empty()
                       ? std::string("KITBAG_BINARIES_SHA256 is empty")
                       : "(KITBAG_BINARIES_SHA256):\n\n  " + std::string(pinned::kBinariesSha256)),
      std::string::npos)
      << section;
  EXPECT_NE(tarURL().find(endpoints::kArtifactRepository), std::string::npos);

  const std::string page = cli::manPage(*rootCmd(), manual("1.2.3"));
  EXPECT_NE(page.find(".SH ENDPOINTS\n"), std::string::npos);
  // In the page the hyphens are escaped for roff.
  std::string value;
  for (char c : endpoints::kProductRegistry)
    value += c == '-' ? std::string("\\-") : std::string(1, c);
  const size_t at = page.find("\nKITBAG_PRODUCT_REGISTRY ");
  ASSERT_NE(at, std::string::npos) << page;
  EXPECT_TRUE(page.substr(at, page.find('\n', at + 1) - at).ends_with(" " + value)) << page;
}

}  // namespace
}  // namespace kitbag::cmd
