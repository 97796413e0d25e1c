#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "settings/patch.h"
#include "settings/xml_document.h"

namespace quelvar {

// An element of the loaded document and the new text of its `value` attribute, viewed where the
// caller holds it until the check is done.
struct EditedValue {
  XmlDocument::Node element;
  std::string_view value;
};
using EditedValues = std::map<std::size_t, EditedValue>;  // by element number

// Throws Error unless `after` is `before` with exactly the listed elements' `value` attributes set to
// the listed values: same nodes, names, attributes and text everywhere else.
void verify_edited(const XmlDocument& before, const XmlDocument& after, const EditedValues& values,
                   const std::string& name);

// True when `edited` is provably `original` with only the listed elements' `value` attributes changed
// to the listed values, by reading again only the edited start tags: every byte outside the edited
// values is the original's, and each edited start tag, parsed on its own, has the element's name and
// attributes with the new value. That proves the whole text parses to the edited document only where a
// start tag reads the same wherever it stands, which `before.start_tag_end` vouches for (no DOCTYPE, the
// bytes parsed as they are); false whenever that or any step does not hold, proof or not.
bool edited_tags_prove(const XmlDocument& before, std::string_view original, std::string_view edited,
                       const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                       const std::string& name);

// edited_tags_prove for a patch given as replacements in `original`: the text outside them is the
// original's by construction, so what remains is that each replacement is exactly the value span of
// an edited element's start tag, and that tag, with the new value, parsed on its own, reads as the
// element with the new value.
bool replacements_prove(const XmlDocument& before, std::string_view original, const std::vector<Replacement>& replacements,
                        const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                        const std::string& name, const Passed& passed = {});

// The check before anything is written: edited_tags_prove, else a parse of the whole edited text into
// a fresh document and verify_edited. Throws Error when the edited text is not well-formed or does not
// read back as the edited document.
void check_edited_text(const XmlDocument& before, std::string_view original, std::string_view edited,
                       const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                       const std::string& name);

// The same check for a patch as made by patch_in_place: replacements_prove, else check_edited_text
// on the joined text.
void check_patch(const XmlDocument& before, std::string_view original, const PatchedText& patched,
                 const EditedValues& values, const std::function<std::unique_ptr<XmlDocument>()>& make_document,
                 const std::string& name, const Passed& passed = {});

}  // namespace quelvar
