#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::win32 {

// The general entities that a text's internal DTD subset declares, read from the text itself. Some
// DOMs (Wine's msxml3) keep an entity reference's content out of reach: the reference reports a
// child but gives none, and the document type lists no entities. What the reference brings is then
// worked out the way a parser expands it: character references are decoded when the entity is
// declared, the result is read as content where it is referenced, and the references in it are
// followed in turn.
class EntityDeclarations {
 public:
  // `text` is the whole document, UTF-8 or another ASCII-compatible encoding, already accepted as
  // well-formed by a parser; nothing outside it is read.
  explicit EntityDeclarations(std::string_view text);

  // The names of the elements a reference to `entity` brings, each once, in the order they first
  // appear; nullopt when what it brings cannot be told from the text (no declaration of that name,
  // or a subset that declares through parameter entities, which this does not expand).
  std::optional<std::vector<std::string>> elements_of(std::string_view entity);

 private:
  std::optional<std::vector<std::string>> elements_of(std::string_view entity, std::size_t depth);
  void read_subset(std::string_view text);
  void read_declaration(std::string_view text, std::size_t& pos);

  // Replacement texts of the internal entities; external ones (never fetched) bring nothing.
  std::map<std::string, std::string, std::less<>> replacements_;
  bool complete_ = true;  // false when a parameter entity may declare more
  struct Elements {
    bool known = false;  // false while being worked out: a loop, which a parser refuses, adds nothing
    std::optional<std::vector<std::string>> names;
  };
  std::map<std::string, Elements, std::less<>> elements_;
};

}  // namespace quelvar::win32
