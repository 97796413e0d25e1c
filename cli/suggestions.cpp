#include "cli/suggestions.h"

#include <algorithm>
#include <cstddef>

namespace quelvar::cli {
namespace {

// Compared without case and without leading dashes: "-Dry-Run" is as close to "--dry-run" as can be.
std::string folded(const std::string& word) {
  std::string out = word.substr(std::min(word.find_first_not_of('-'), word.size()));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string did_you_mean(const std::string& typed, const std::vector<std::string>& candidates) {
  const std::string word = folded(typed);
  if (word.empty()) return {};
  // A slip is a third of the word at most (and up to three edits); a beginning counts from three letters.
  const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, word.size() / 3));
  std::size_t best = allowed + 1;
  std::vector<std::string> closest;
  for (const std::string& candidate : candidates) {
    const std::string other = folded(candidate);
    std::size_t d = distance(word, other);
    if (word.size() >= 3 && other.rfind(word, 0) == 0) d = std::min<std::size_t>(d, 1);
    if (d > allowed || d > best) continue;
    if (d < best) closest.clear();
    best = d;
    if (std::find(closest.begin(), closest.end(), candidate) == closest.end()) closest.push_back(candidate);
  }
  if (closest.empty() || closest.size() > 3) return {};
  std::string out = "; did you mean ";
  for (std::size_t i = 0; i < closest.size(); ++i) {
    if (i > 0) out += i + 1 == closest.size() ? " or " : ", ";
    out += closest[i];
  }
  return out + "?";
}

}  // namespace quelvar::cli
