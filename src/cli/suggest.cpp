#include "cli/suggest.h"

#include <algorithm>
#include <cctype>

namespace kitbag::cli {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t subst = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

std::vector<std::string> suggestCommands(const Command& parent, const std::string& word) {
  const std::string w = lower(word);
  std::vector<std::string> out;
  for (const auto& c : parent.commands()) {
    if (c->hidden || c->name == "help") continue;
    const std::string n = lower(c->name);
    if (editDistance(w, n) <= 2 || (!w.empty() && n.starts_with(w))) out.push_back(c->name);
  }
  return out;
}

}  // namespace kitbag::cli
