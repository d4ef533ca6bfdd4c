/*
 * Pairs requests with replies by session number: Send registers the handler under a new number,
 * and GetHandler hands it over once when the reply comes.
 */
#include "backend/net/net_sender.h"

#include "backend/net/net_core.h"

namespace backend {

void NetSender::Init() {
  session_ = 0;
  rpcRspHandlerDict_.clear();
}

bool NetSender::Send(int tag, const sproto::TypeBase* request, RpcRspHandler handler) {
  if (!handler) return core_.Send(request, std::nullopt, tag);
  int64_t session = ++session_;
  AddHandler(session, std::move(handler));
  if (core_.Send(request, session, tag)) return true;
  // Never sent, so no reply can come for it.
  RemoveHandler(session);
  return false;
}

void NetSender::AddHandler(int64_t session, RpcRspHandler handler) {
  rpcRspHandlerDict_[session] = std::move(handler);
}

void NetSender::RemoveHandler(int64_t session) { rpcRspHandlerDict_.erase(session); }

NetSender::RpcRspHandler NetSender::GetHandler(int64_t session) {
  auto it = rpcRspHandlerDict_.find(session);
  if (it == rpcRspHandlerDict_.end()) return {};
  // Erased before the caller runs it, so the handler can send new requests, which change this map,
  // without harm to itself.
  RpcRspHandler h = std::move(it->second);
  rpcRspHandlerDict_.erase(it);
  return h;
}

}  // namespace backend
