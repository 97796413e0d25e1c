#pragma once

#include <string>

namespace quelvar {

// Where a failed operation's description goes: a modal box on Windows, standard error on Linux.
class Notice {
 public:
  virtual ~Notice() = default;
  virtual void show(const std::string& caption, const std::string& description) = 0;
};

inline constexpr const char* kNoticeCaption = "Quelvar";

}  // namespace quelvar
