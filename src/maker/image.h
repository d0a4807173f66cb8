// Option functions for Image. The option record itself stays inside the maker module; callers
// outside it can only pass these constructors, applied in order to an all-zero record.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kitbag::maker {

struct imageOpt;

// Modifies the option record of one Image call.
using ImageOpt = std::function<void(imageOpt&)>;

// Replaces the fallback references with `fallbacks`, empty strings removed, order kept.
ImageOpt WithImageFallback(std::vector<std::string> fallbacks);

// Saves the image to the archive file `filename` after obtaining it.
ImageOpt WithImageSave(std::string filename);

// Pulls the image even when it is already in the local store.
ImageOpt WithImageForcePull();

// The steps of Image, each one Docker command, for a live display of what is going on.
enum class ImageStep { kChecking, kPulling, kPullingFallback, kTagging, kSaving };

// Told of each step as it starts, with the reference it works on: the fallback reference for
// the fallback's pull and tag, the image's own otherwise.
using ImageStepReport = std::function<void(ImageStep step, const std::string& reference)>;

}  // namespace kitbag::maker
