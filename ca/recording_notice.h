#pragma once

#include <string>

#include "component/notice.h"

namespace quelvar::ca {

// An action's notice: it shows nothing (a box would wait for a click that a silent install never
// gives) and keeps the description for the installer's own error.
class RecordingNotice final : public Notice {
 public:
  void show(const std::string&, const std::string& description) override { last_ = description; }
  bool shown() const { return !last_.empty(); }
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

}  // namespace quelvar::ca
