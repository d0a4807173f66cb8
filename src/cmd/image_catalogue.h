// The fixed catalogue of container images that make up the image part of the bundle, in the
// order they are processed. Registry hosts come from the endpoints fixed at build time.
#pragma once

#include <string>
#include <vector>

namespace kitbag::cmd {

// One catalogue row.
struct Images {
  std::string Name;      // primary reference; the image is stored and saved under it
  std::string Fallback;  // one alternative reference, or empty
  std::string Save;      // archive file name, replaced by the full path before use
  bool Force = false;    // pull even when already present
};

// All rows in processing order, Save holding the bare archive file name.
std::vector<Images> imageCatalogue();

}  // namespace kitbag::cmd
