#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/ending.h"

namespace quelvar::cli {

// Keys keep the order they are written in, so the output reads like the text report.
using Json = nlohmann::ordered_json;

// The value on one line. Bytes that are not UTF-8 (a path can hold any) become U+FFFD, so the output
// is always valid UTF-8 JSON.
std::string json_line(const Json& value);

// "error" (the message), "kind" (busy, not_well_formed, ...: what a script acts on) and "hint" when
// there is one; nothing when `failure` is null.
void add_failure(Json& out, const CommandFailure* failure);

// The version of the JSON reports' shape: raised when a key changes meaning or goes, not when one is added.
inline constexpr int kSchemaVersion = 1;

}  // namespace quelvar::cli
