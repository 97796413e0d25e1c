#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "requests/json_params.h"

namespace quelvar::ansible {

// The JSON reader and its usage error are shared with the command's apply; a module's ArgumentError
// fails it with the kind "usage".
using requests::ArgumentError;
using requests::Json;
using requests::Params;

// The parameters of one task as the controller wrote them into the arguments file, with the
// controller's own `_ansible_*` entries taken apart.
struct ModuleCall {
  Json params = Json::object();
  bool check_mode = false;
  bool diff = false;
  int verbosity = 0;
};

// Each module's body: `args` are the arguments after the program's name, in UTF-8 (Ansible passes one,
// the arguments file's path). Called by the system's entry point (module_entry_<os>.cpp).
int module_main(const std::vector<std::string>& args);

// Reads the arguments file; throws ArgumentError when there is none or it is not a JSON object.
ModuleCall read_call(const std::vector<std::string>& args);

// A UTF-8 path in the system's own terms (UTF-16 on Windows).
inline std::filesystem::path native_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Prints the result as the controller reads it: one JSON object on standard output. Every string in
// it that holds a value of a no_log parameter has that value masked, whatever put it there.
void print_result(Json result, const std::vector<std::string>& secrets);

inline constexpr const char* kMasked = "********";

}  // namespace quelvar::ansible
