#include "settings/verify.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "settings/tag_scanner.h"

namespace quelvar {
namespace {

constexpr std::string_view kValueAttribute = "value";

[[noreturn]] void mismatch(const std::string& name, long line) {
  fail(name + ": the edited text did not read back as the edited document (near line " +
                                  std::to_string(line) + "); nothing was written");
}

std::vector<std::pair<std::string, std::string>> expected_attributes(const XmlDocument& doc, XmlDocument::Node element,
                                                                     std::string_view value) {
  auto expected = doc.attributes(element);
  for (auto& [attribute, text] : expected) {
    if (attribute == kValueAttribute) text = value;
  }
  return expected;
}

// The first start tag of `text`, which must begin right at its start; nullopt when there is none.
std::optional<StartTag> tag_at(std::string_view text, const std::string& name) {
  try {
    TagScanner scanner(text, kValueAttribute, name);
    StartTag tag;
    if (!scanner.next(tag) || tag.begin != 0 || !tag.has_attribute) return std::nullopt;
    return tag;
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool same(std::string_view a, std::size_t a_at, std::string_view b, std::size_t b_at, std::size_t size) {
  return a_at + size <= a.size() && b_at + size <= b.size() && a.substr(a_at, size) == b.substr(b_at, size);
}

// `new_tag`, with an end tag added unless it is an empty-element tag, parsed on its own: one element
// with the edited element's name and attributes, the new value among them, and nothing else.
bool reads_as_edited(const XmlDocument& before, const EditedValue& edit, std::string_view new_tag,
                     std::string_view tag_name, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                     const std::string& name) {
  std::string fragment(new_tag);
  if (!new_tag.ends_with("/>")) fragment += "</" + std::string(tag_name) + ">";
  const auto alone = make_document();
  try {
    alone->parse(fragment, name);
  } catch (const Error&) {
    return false;
  }
  const XmlDocument::Node element = alone->root();
  return element && alone->kind(element) == XmlDocument::Kind::Element && !alone->next_sibling(element) &&
         !alone->first_child(element) && alone->name(element) == before.name(edit.element) &&
         alone->attributes(element) == expected_attributes(before, edit.element, edit.value);
}

}  // namespace

void verify_edited(const XmlDocument& before, const XmlDocument& after, const EditedValues& values,
                   const std::string& name) {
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
      const auto edit = values.find(before.element_number(a));
      const auto expected = edit != values.end() ? expected_attributes(before, a, edit->second.value)
                                                 : before.attributes(a);
      if (expected != after.attributes(b)) mismatch(name, before.line(a));
      pending.emplace_back(before.first_child(a), after.first_child(b));
    }
    if (a || b) mismatch(name, a ? before.line(a) : after.line(b));
  }
}

bool edited_tags_prove(const XmlDocument& before, std::string_view original, std::string_view edited,
                       const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                       const std::string& name) {
  std::size_t o = 0;  // offsets of the next unchecked byte in `original` and `edited`
  std::size_t e = 0;
  for (const auto& [number, edit] : values) {
    const auto tag_end = before.start_tag_end(edit.element);
    if (!tag_end || *tag_end > original.size() || *tag_end == 0) return false;
    // No '<' stands inside a start tag, so the last one before its end is where it begins.
    const std::size_t begin = start_of_tag_ending_at(original, *tag_end);
    if (begin == std::string_view::npos || begin < o) return false;
    if (!same(original, o, edited, e, begin - o)) return false;
    e += begin - o;

    const std::string_view old_tag = original.substr(begin, *tag_end - begin);
    const auto old_span = tag_at(old_tag, name);
    if (!old_span || old_span->end != old_tag.size()) return false;
    const auto new_span = tag_at(edited.substr(e), name);
    if (!new_span || new_span->value_begin != old_span->value_begin) return false;
    const std::size_t old_rest = old_tag.size() - old_span->value_end;
    if (new_span->end - new_span->value_end != old_rest) return false;
    if (!same(original, begin, edited, e, old_span->value_begin) ||
        !same(original, begin + old_span->value_end, edited, e + new_span->value_end, old_rest)) {
      return false;
    }

    const std::string_view new_tag = edited.substr(e, new_span->end);
    if (!reads_as_edited(before, edit, new_tag, new_span->name, make_document, name)) return false;
    e += new_tag.size();
    o = *tag_end;
  }
  return original.size() - o == edited.size() - e && same(original, o, edited, e, original.size() - o);
}

bool replacements_prove(const XmlDocument& before, std::string_view original, const std::vector<Replacement>& replacements,
                        const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                        const std::string& name, const Passed& passed) {
  if (replacements.size() != values.size()) return false;
  auto r = replacements.begin();
  std::size_t o = 0;  // end of the last edited start tag in `original`
  // What the last new tag that read as edited was read against. A tag that holds the same bytes,
  // for an element of the same name and attributes given the same value, reads the same: a save
  // that gives thousands of like entries one value parses one of their new tags, not each.
  struct Proved {
    std::string tag;
    std::string element;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string_view value;
  };
  std::optional<Proved> proved;
  for (const auto& [number, edit] : values) {
    const Replacement& replacement = *r++;
    const auto tag_end = before.start_tag_end(edit.element);
    if (!tag_end || *tag_end > original.size() || *tag_end == 0) return false;
    const std::size_t begin = start_of_tag_ending_at(original, *tag_end);
    if (begin == std::string_view::npos || begin < o) return false;
    const std::string_view old_tag = original.substr(begin, *tag_end - begin);
    const auto old_span = tag_at(old_tag, name);
    if (!old_span || old_span->end != old_tag.size()) return false;
    if (replacement.begin != begin + old_span->value_begin || replacement.end != begin + old_span->value_end) {
      return false;
    }
    std::string new_tag(old_tag.substr(0, old_span->value_begin));
    new_tag += replacement.bytes();
    new_tag += old_tag.substr(old_span->value_end);
    // The new value must end where the old one did: at the original closing quote.
    const auto new_span = tag_at(new_tag, name);
    if (!new_span || new_span->end != new_tag.size() || new_span->value_begin != old_span->value_begin ||
        new_span->value_end != old_span->value_begin + replacement.bytes().size()) {
      return false;
    }
    const std::string tag_name(new_span->name);  // a view into new_tag, which moves
    Proved now{std::move(new_tag), before.name(edit.element), before.attributes(edit.element), edit.value};
    const bool same = proved && now.tag == proved->tag && now.value == proved->value && now.element == proved->element &&
                      now.attributes == proved->attributes;
    if (!same) {
      if (!reads_as_edited(before, edit, now.tag, tag_name, make_document, name)) return false;
      proved = std::move(now);
    }
    o = *tag_end;
    if (passed) passed(begin);
  }
  return true;
}

void check_patch(const XmlDocument& before, std::string_view original, const PatchedText& patched,
                 const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                 const std::string& name, const Passed& passed) {
  if (!patched.whole && replacements_prove(before, original, patched.replacements, values, make_document, name, passed)) {
    return;
  }
  check_edited_text(before, original, joined(original, patched), values, make_document, name);
}

void check_edited_text(const XmlDocument& before, std::string_view original, std::string_view edited,
                       const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                       const std::string& name) {
  if (edited_tags_prove(before, original, edited, values, make_document, name)) return;
  const auto after = make_document();
  try {
    after->parse(edited, name);
  } catch (const Error& e) {
    fail(ErrorKind::InvalidValue, name + ": the edited text would not be well-formed; nothing was written (" + e.what() + ")");
  }
  verify_edited(before, *after, values, name);
}

}  // namespace quelvar
