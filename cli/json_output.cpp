#include "cli/json_output.h"

namespace quelvar::cli {

std::string json_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace quelvar::cli
