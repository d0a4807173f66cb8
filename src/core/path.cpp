/*
 * Computes paths from their text alone. joinPath, parentPath and relativePath rest on cleanPath,
 * whose result has no doubled separators and has ".." only at the front of a relative path.
 * splitPath does not clean, and its views are valid only while the caller's text lives.
 */
#include "core/path.h"

#include <vector>

namespace kitbag {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    // A ".." removes the name before it, but not another kept "..": "a/../../b" becomes "../b". At
    // the root there is nothing above, so it is dropped.
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out += '/';
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  return any ? cleanPath(joined) : std::string();
}

std::string parentPath(std::string_view path) {
  std::string clean = cleanPath(path);
  size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::string> relativePath(std::string_view base, std::string_view target) {
  const std::string b = cleanPath(base), t = cleanPath(target);
  if (b == t) return ".";
  // cleanPath never returns an empty string, so index 0 exists in both.
  if ((b[0] == '/') != (t[0] == '/')) return std::nullopt;
  // A lone "." means no elements; left in, it would count as a directory to climb out of.
  const std::vector<std::string_view> be =
      b == "." ? std::vector<std::string_view>{} : splitPath(b);
  const std::vector<std::string_view> te =
      t == "." ? std::vector<std::string_view>{} : splitPath(t);
  std::size_t i = 0;
  while (i < be.size() && i < te.size() && be[i] == te[i]) ++i;
  std::string out;
  // One ".." per base element past the shared prefix: from "/a/b" to "/x" nothing is shared, which
  // gives "../.." and then "/x".
  for (std::size_t k = i; k < be.size(); ++k) {
    if (be[k] == "..") return std::nullopt;  // cannot climb back down through an unknown name
    out += out.empty() ? ".." : "/..";
  }
  for (std::size_t k = i; k < te.size(); ++k) {
    if (!out.empty()) out += '/';
    out += te[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace kitbag
