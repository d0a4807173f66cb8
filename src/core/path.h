// Lexical path handling: bundle paths are formed from parts without ever consulting the file
// system, so the same arguments always give the same paths.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kitbag {

// Lexically cleans a path: collapses separators, drops ".", resolves ".." against a preceding
// name, drops ".." right after the root, removes a trailing separator; "" becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with "/" and cleans the result; a part starting with "/" does not
// restart the path. All parts empty gives "".
std::string joinPath(std::initializer_list<std::string_view> parts);

// The parent of a cleaned path ("a/b" -> "a", "a" -> ".", "/a" -> "/").
std::string parentPath(std::string_view path);

// The non-empty elements of a path, in order ("/a//b/" -> "a", "b"); they view `path`.
std::vector<std::string_view> splitPath(std::string_view path);

// `target` expressed lexically relative to `base` (both cleaned first); nullopt when it cannot
// be, as for one absolute and one relative path.
std::optional<std::string> relativePath(std::string_view base, std::string_view target);

}  // namespace kitbag
