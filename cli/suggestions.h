#pragma once

#include <string>
#include <vector>

namespace quelvar::cli {

// "; did you mean X?" naming the candidates closest to `typed` when any is close enough to be a
// slip of the keyboard (case, a letter or two, a dash, a beginning), else "".
std::string did_you_mean(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace quelvar::cli
