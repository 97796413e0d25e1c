#pragma once

#include <cstddef>
#include <exception>
#include <unordered_map>

#include <libxml/parser.h>

namespace quelvar {

// Bounds the text that the entity references of one document stand for. libxml2 refuses reference
// loops and deep nesting itself, but not a flat "quadratic" document (one large entity referenced
// thousands of times), whose values would expand to gigabytes once read. Counted while libxml2
// parses: each reference adds its entity's fully expanded length; past the limit the parse stops.
class EntityBudget {
 public:
  static constexpr std::size_t kMaxExpandedText = 10'000'000;  // libxml2's own limit for one text

  explicit EntityBudget(xmlParserCtxt* ctxt);
  ~EntityBudget();
  EntityBudget(const EntityBudget&) = delete;
  EntityBudget& operator=(const EntityBudget&) = delete;

  bool exceeded() const { return exceeded_; }
  // What the count could not do (it allocates), kept for after the parse: nothing may unwind
  // through libxml2's frames.
  std::exception_ptr failure() const { return failure_; }

 private:
  static xmlEntity* get_entity(void* ctx, const xmlChar* name) noexcept;
  std::size_t expanded_length(xmlParserCtxt* ctxt, const xmlEntity* entity, int depth);

  xmlParserCtxt* ctxt_;
  getEntitySAXFunc next_;
  EntityBudget* outer_;
  std::unordered_map<const xmlEntity*, std::size_t> lengths_;
  std::size_t spent_ = 0;
  bool exceeded_ = false;
  std::exception_ptr failure_;
};

}  // namespace quelvar
