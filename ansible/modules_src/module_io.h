#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelvar::ansible {

using Json = nlohmann::ordered_json;

// A call the module cannot take (a parameter unknown, missing or of the wrong type): it fails with
// the kind "usage".
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// Typed access to a parameter object, refusing what the module does not know so that a misspelt
// parameter fails instead of being ignored.
class Params {
 public:
  Params(const Json& object, std::string where, std::set<std::string> known);
  bool has(const std::string& name) const;
  std::string text(const std::string& name) const;  // required; numbers are taken as written
  std::string text_or(const std::string& name, const std::string& fallback) const;
  bool flag(const std::string& name, bool fallback) const;
  double number(const std::string& name, double fallback) const;
  const Json& object(const std::string& name) const;  // null when absent

 private:
  const Json& at(const std::string& name) const;
  const Json& object_;
  std::string where_;
};

// Prints the result as the controller reads it: one JSON object on standard output. Every string in
// it that holds a value of a no_log parameter has that value masked, whatever put it there.
void print_result(Json result, const std::vector<std::string>& secrets);

inline constexpr const char* kMasked = "********";

}  // namespace quelvar::ansible
