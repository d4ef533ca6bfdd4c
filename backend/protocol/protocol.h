#pragma once
// The protocol table: every message's tag and the record types of its sides.
#include <memory>

#include "backend/protocol/sproto_type.h"
#include "backend/sproto/protocol_base.h"

class Protocol : public sproto::ProtocolBase {
 public:
  // The table is immutable once built, so one copy serves every client.
  static const Protocol& Instance();

  template <class P>
  static constexpr int GetTag() {
    return P::Tag;
  }
  using sproto::ProtocolBase::GetTag;

  // Protocol::Login::Tag, with the side types (void for a side without record).
#define PROTOCOL_MSG_BOTH_(tag, Name, REQ, RESP)       \
  struct Name {                                        \
    static constexpr int Tag = tag;                    \
    using request = ::SprotoType::Name::request;       \
    using response = ::SprotoType::Name::response;     \
  };
#define PROTOCOL_MSG_REQ_(tag, Name, REQ)              \
  struct Name {                                        \
    static constexpr int Tag = tag;                    \
    using request = ::SprotoType::Name::request;       \
    using response = void;                             \
  };
#define PROTOCOL_MSG_RESP_(tag, Name, RESP)            \
  struct Name {                                        \
    static constexpr int Tag = tag;                    \
    using request = void;                              \
    using response = ::SprotoType::Name::response;     \
  };
#define PROTOCOL_MSG_NONE_(tag, Name)                  \
  struct Name {                                        \
    static constexpr int Tag = tag;                    \
    using request = void;                              \
    using response = void;                             \
  };
  SPROTO_MESSAGES(PROTOCOL_MSG_BOTH_, PROTOCOL_MSG_REQ_, PROTOCOL_MSG_RESP_, PROTOCOL_MSG_NONE_)
#undef PROTOCOL_MSG_BOTH_
#undef PROTOCOL_MSG_REQ_
#undef PROTOCOL_MSG_RESP_
#undef PROTOCOL_MSG_NONE_

 private:
  Protocol();
};
