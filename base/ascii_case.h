#pragma once

#include <string>
#include <vector>

namespace quelvar {

// Whether two names are the same but for the case of ASCII letters. Keys and file names are matched
// exactly; this only finds the one a person most likely meant, for a message.
inline bool equal_but_for_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first of `names` that differs from `name` only in case; empty when none does.
inline std::string same_but_for_case(const std::string& name, const std::vector<std::string>& names) {
  for (const std::string& candidate : names) {
    if (candidate != name && equal_but_for_case(candidate, name)) return candidate;
  }
  return {};
}

}  // namespace quelvar
