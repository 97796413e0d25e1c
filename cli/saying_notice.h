#pragma once

#include <string>

#include "cli/output.h"
#include "component/notice.h"

namespace quelvar::cli {

// The component's failure notice in the command's voice; it keeps the last description for the JSON
// report and tells whether one was shown (the lookup answers a failure and "not installed" alike).
class SayingNotice final : public Notice {
 public:
  explicit SayingNotice(std::string& last) : last_(last) {}
  void show(const std::string&, const std::string& description) override {
    last_ = description;
    say(description);
  }

 private:
  std::string& last_;
};

}  // namespace quelvar::cli
