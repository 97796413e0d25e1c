#include "module_io.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace quelvar::ansible {
namespace {

std::string kind_name(const Json& v) {
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_object()) return "a dictionary";
  if (v.is_array()) return "a list";
  return "null";
}

void mask(Json& value, const std::vector<std::string>& secrets) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (const std::string& secret : secrets) {
      if (secret.empty()) continue;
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

Params::Params(const Json& object, std::string where, std::set<std::string> known)
    : object_(object), where_(std::move(where)) {
  if (!object_.is_object()) throw ArgumentError(where_ + " is " + kind_name(object_) + ", not a dictionary");
  std::string unknown;
  for (auto& [key, value] : object_.items()) {
    if (!known.count(key)) unknown += (unknown.empty() ? "" : ", ") + key;
  }
  if (!unknown.empty()) {
    std::string supported;
    for (const std::string& k : known) supported += (supported.empty() ? "" : ", ") + k;
    throw ArgumentError("unsupported parameters in " + where_ + ": " + unknown + "; supported: " + supported);
  }
}

const Json& Params::at(const std::string& name) const {
  static const Json null;
  auto found = object_.find(name);
  return found == object_.end() ? null : *found;
}

bool Params::has(const std::string& name) const { return !at(name).is_null(); }

std::string Params::text(const std::string& name) const {
  const Json& v = at(name);
  if (v.is_null()) throw ArgumentError(where_ + " needs " + name);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  throw ArgumentError(where_ + "." + name + " is " + kind_name(v) + ", not a string");
}

std::string Params::text_or(const std::string& name, const std::string& fallback) const {
  return has(name) ? text(name) : fallback;
}

bool Params::flag(const std::string& name, bool fallback) const {
  const Json& v = at(name);
  if (v.is_null()) return fallback;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    for (const char* yes : {"yes", "true", "on", "1", "True", "y"}) if (s == yes) return true;
    for (const char* no : {"no", "false", "off", "0", "False", "n"}) if (s == no) return false;
  }
  throw ArgumentError(where_ + "." + name + " is not a boolean");
}

double Params::number(const std::string& name, double fallback) const {
  const Json& v = at(name);
  if (v.is_null()) return fallback;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && *end == '\0' && std::isfinite(d)) return d;
  }
  throw ArgumentError(where_ + "." + name + " is not a number");
}

const Json& Params::object(const std::string& name) const { return at(name); }

void print_result(Json result, const std::vector<std::string>& secrets) {
  mask(result, secrets);
  std::cout << result.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  std::cout.flush();
}

}  // namespace quelvar::ansible
