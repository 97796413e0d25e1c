#pragma once

#include <string>

#include "settings/section_update.h"

namespace quelvar::cli {

std::string quoted(const std::string& text);       // "text" with \ " and control characters escaped
std::string json_string(const std::string& text);  // a JSON string literal
std::string text_report(const UpdateReport& report, bool dry_run);
std::string json_report(const UpdateReport& report, const std::string& file, bool saved, const std::string& error);

}  // namespace quelvar::cli
