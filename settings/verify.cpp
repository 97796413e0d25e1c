#include "settings/verify.h"

#include <utility>
#include <vector>

#include "component/error.h"

namespace quelvar {
namespace {

[[noreturn]] void mismatch(const std::string& name, long line) {
  fail(Error::Kind::Platform, name + ": the edited text did not read back as the edited document (near line " +
                                  std::to_string(line) + "); nothing was written");
}

}  // namespace

void verify_edited(const XmlDocument& before, const XmlDocument& after,
                   const std::map<std::size_t, std::string>& new_values, const std::string& name) {
  using Node = XmlDocument::Node;
  // Sibling lists still to compare, as pairs of first children; iterative so depth costs no stack.
  std::vector<std::pair<Node, Node>> pending{{before.root(), after.root()}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    for (; a && b; a = before.next_sibling(a), b = after.next_sibling(b)) {
      const auto kind = before.kind(a);
      if (kind != after.kind(b) || before.name(a) != after.name(b)) mismatch(name, before.line(a));
      if (kind != XmlDocument::Kind::Element) {
        if (before.text(a) != after.text(b)) mismatch(name, before.line(a));
        continue;
      }
      auto expected = before.attributes(a);
      const auto edit = new_values.find(before.element_number(a));
      if (edit != new_values.end()) {
        for (auto& [attribute, value] : expected) {
          if (attribute == "value") value = edit->second;
        }
      }
      if (expected != after.attributes(b)) mismatch(name, before.line(a));
      pending.emplace_back(before.first_child(a), after.first_child(b));
    }
    if (a || b) mismatch(name, a ? before.line(a) : after.line(b));
  }
}

}  // namespace quelvar
