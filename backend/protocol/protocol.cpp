/*
 * Registers each row of SPROTO_MESSAGES through AddMessage, passing the row's name as text and one
 * MakeRecord function per side, request first. A null pointer marks a side without a record. The
 * table is built on the first call of Instance.
 */
#include "backend/protocol/protocol.h"

const Protocol& Protocol::Instance() {
  static const Protocol instance;
  return instance;
}

Protocol::Protocol() {
  using sproto::MakeRecord;
#define REG_BOTH_(tag, Name, REQ, RESP) \
  AddMessage(tag, #Name, &MakeRecord<SprotoType::Name::request>, &MakeRecord<SprotoType::Name::response>);
#define REG_REQ_(tag, Name, REQ) AddMessage(tag, #Name, &MakeRecord<SprotoType::Name::request>, nullptr);
#define REG_RESP_(tag, Name, RESP) AddMessage(tag, #Name, nullptr, &MakeRecord<SprotoType::Name::response>);
#define REG_NONE_(tag, Name) AddMessage(tag, #Name, nullptr, nullptr);
  SPROTO_MESSAGES(REG_BOTH_, REG_REQ_, REG_RESP_, REG_NONE_)
#undef REG_BOTH_
#undef REG_REQ_
#undef REG_RESP_
#undef REG_NONE_
}
