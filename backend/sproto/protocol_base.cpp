/*
 * Keeps the message table sorted by tag, so each lookup by tag is a binary search through Find. An
 * unknown tag and a side without a factory both come out as null or false.
 */
#include "backend/sproto/protocol_base.h"

#include <algorithm>

namespace sproto {

void ProtocolBase::AddMessage(int tag, const char* name, Factory request, Factory response) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                             [](const Entry& e, int t) { return e.tag < t; });
  // Inserting at the lower bound keeps the order Find relies on; a repeated tag lands before the
  // older entry and hides it from Find.
  entries_.insert(it, Entry{tag, name, request, response});
}

const ProtocolBase::Entry* ProtocolBase::Find(int tag) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                             [](const Entry& e, int t) { return e.tag < t; });
  return it != entries_.end() && it->tag == tag ? &*it : nullptr;
}

std::unique_ptr<TypeBase> ProtocolBase::NewRequest(int tag) const {
  const Entry* e = Find(tag);
  return e && e->request ? e->request() : nullptr;
}

std::unique_ptr<TypeBase> ProtocolBase::NewResponse(int tag) const {
  const Entry* e = Find(tag);
  return e && e->response ? e->response() : nullptr;
}

bool ProtocolBase::HasRequest(int tag) const {
  const Entry* e = Find(tag);
  return e && e->request;
}

bool ProtocolBase::HasResponse(int tag) const {
  const Entry* e = Find(tag);
  return e && e->response;
}

std::string_view ProtocolBase::Name(int tag) const {
  const Entry* e = Find(tag);
  return e ? e->name : std::string_view();
}

// Entries aren't ordered by name, so this scans; a name under two tags gives the lower one.
int ProtocolBase::GetTag(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (name == e.name) return e.tag;
  }
  return -1;
}

}  // namespace sproto
