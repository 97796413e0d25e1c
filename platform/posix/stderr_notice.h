#pragma once

#include "component/notice.h"

namespace quelvar {

// On Linux a failure's notice is one line on standard error: "Quelvar: <description>".
class StderrNotice final : public Notice {
 public:
  void show(const std::string& caption, const std::string& description) override;
};

}  // namespace quelvar
