/*
 * Replaces the parser's getEntity callback for the budget's lifetime and charges each reference
 * with the full length its entity expands to. The callback finds its budget through a thread-local
 * pointer, and lengths are remembered per entity, so repeated references cost one lookup. Crossing
 * the limit or catching an exception sets a flag that outlives the parse and stops the parser.
 */
#include "platform/posix/entity_budget.h"

#include <cstring>
#include <string>

#include <libxml/SAX2.h>

namespace quelvar {
namespace {

// The parser hands the SAX callbacks its context and nothing of ours; one parse runs at a time per
// thread, so the budget of the current parse is found here.
thread_local EntityBudget* current = nullptr;

constexpr int kMaxNesting = 40;

}  // namespace

EntityBudget::EntityBudget(xmlParserCtxt* ctxt) : ctxt_(ctxt), next_(ctxt->sax->getEntity), outer_(current) {
  ctxt->sax->getEntity = &EntityBudget::get_entity;
  current = this;
}

// Budgets on one thread must end in reverse order of creation, and before their parser context is
// freed, because this writes through it.
EntityBudget::~EntityBudget() {
  ctxt_->sax->getEntity = next_;
  current = outer_;
}

std::size_t EntityBudget::expanded_length(xmlParserCtxt* ctxt, const xmlEntity* entity, int depth) {
  if (!entity || !entity->content) return 0;
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
  // One over the limit, so the caller's total exceeds the budget and the parse stops instead of
  // recursing further.
  if (depth > kMaxNesting) return kMaxExpandedText + 1;
  if (const auto known = lengths_.find(entity); known != lengths_.end()) return known->second;
  const char* text = reinterpret_cast<const char*>(entity->content);
  const std::size_t size = std::strlen(text);
  std::size_t total = 0;
  for (std::size_t i = 0; i < size && total <= kMaxExpandedText; ++i) {
    // Character references such as &#65; are counted as written, one per byte. With b defined as
    // "xyz", "a&b;c" gives 1 + 3 + 1 = 5; were b undefined, its three literal bytes would count
    // instead.
    const char* end = text[i] == '&' && text[i + 1] != '#' ? std::strchr(text + i, ';') : nullptr;
    if (!end) {
      ++total;
      continue;
    }
    const std::string name(text + i + 1, end);
    const xmlEntity* inner = xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar*>(name.c_str()));
    total += inner ? expanded_length(ctxt, inner, depth + 1) : static_cast<std::size_t>(end - (text + i)) + 1;
    i = static_cast<std::size_t>(end - text);
  }
  lengths_.emplace(entity, total);
  return total;
}

xmlEntity* EntityBudget::get_entity(void* ctx, const xmlChar* name) noexcept {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  EntityBudget* self = current;
  if (!self || self->ctxt_ != ctxt) return xmlSAX2GetEntity(ctx, name);
  if (self->exceeded_ || self->failure_) return nullptr;
  xmlEntity* entity = self->next_ ? self->next_(ctx, name) : xmlSAX2GetEntity(ctx, name);
  if (!entity) return nullptr;
  try {
    self->spent_ += self->expanded_length(ctxt, entity, 0);
  } catch (...) {
    self->failure_ = std::current_exception();
    xmlStopParser(ctxt);
    return nullptr;
  }
  if (self->spent_ > kMaxExpandedText) {
    self->exceeded_ = true;
    xmlStopParser(ctxt);
    return nullptr;
  }
  return entity;
}

}  // namespace quelvar
