#pragma once
// The protocol table base: message tags with the record types of their two sides.
#include <memory>
#include <string_view>
#include <vector>

#include "backend/sproto/type_base.h"

namespace sproto {

class ProtocolBase {
 public:
  using Factory = std::unique_ptr<TypeBase> (*)();

  // A new empty record of the request or reply side of a tag; none when that side carries no
  // record or the tag is unknown.
  std::unique_ptr<TypeBase> NewRequest(int tag) const;
  std::unique_ptr<TypeBase> NewResponse(int tag) const;
  bool HasRequest(int tag) const;
  bool HasResponse(int tag) const;
  bool Known(int tag) const { return Find(tag) != nullptr; }
  // The message name of a tag ("Login"), or empty.
  std::string_view Name(int tag) const;
  // The tag of a message name, or -1.
  int GetTag(std::string_view name) const;

 protected:
  void AddMessage(int tag, const char* name, Factory request, Factory response);

 private:
  struct Entry {
    int tag;
    const char* name;
    Factory request;
    Factory response;
  };
  const Entry* Find(int tag) const;
  std::vector<Entry> entries_;  // sorted by tag
};

template <class T>
std::unique_ptr<TypeBase> MakeRecord() {
  return std::make_unique<T>();
}

}  // namespace sproto
