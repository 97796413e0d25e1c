/*
 * Reads a task's arguments file into a ModuleCall and prints the module's result as one line of
 * JSON. The controller's own entries go into flags, the others into params. Masking happens at
 * print time, so it also reaches error messages.
 */
#include "module_io.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace quelvar::ansible {
namespace {

void mask(Json& value, const std::vector<std::string>& secrets) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (const std::string& secret : secrets) {
      // An empty secret matches at every position, so the loop would insert masks without end.
      if (secret.empty()) continue;
      // The search resumes after the inserted mask; a secret of "*" would otherwise be found
      // inside it forever.
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::string_view(kMasked).size())) {
        text.replace(at, secret.size(), kMasked);
      }
    }
    value = text;
  } else if (value.is_structured()) {
    for (auto& item : value) mask(item, secrets);
  }
}

}  // namespace

ModuleCall read_call(const std::vector<std::string>& args) {
  if (args.size() != 1) throw ArgumentError("run by Ansible with the path of a JSON arguments file as its only argument");
  std::ifstream in(native_path(args[0]), std::ios::binary);
  if (!in) throw ArgumentError("cannot read the arguments file " + args[0]);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, broken JSON gives a discarded value, which the object check below refuses
  // too.
  Json all = Json::parse(text.str(), nullptr, false);
  if (!all.is_object()) throw ArgumentError("the arguments file does not hold a JSON object");
  ModuleCall call;
  for (auto& [key, value] : all.items()) {
    if (key.rfind("_ansible_", 0) == 0) {
      if (key == "_ansible_check_mode") call.check_mode = value.is_boolean() && value.get<bool>();
      if (key == "_ansible_diff") call.diff = value.is_boolean() && value.get<bool>();
      if (key == "_ansible_verbosity" && value.is_number_integer()) call.verbosity = value.get<int>();
      continue;
    }
    call.params[key] = value;
  }
  return call;
}

void print_result(Json result, const std::vector<std::string>& secrets) {
  mask(result, secrets);
  // Bytes that are not valid UTF-8 are replaced here; the default handler would throw and leave no
  // result.
  std::cout << result.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  std::cout.flush();
}

}  // namespace quelvar::ansible
