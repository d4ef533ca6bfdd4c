#pragma once
// Keeps the handlers of requests that the server sends to the client (its heartbeat).
#include <functional>
#include <memory>
#include <unordered_map>

#include "backend/sproto/type_base.h"

namespace backend {

class NetReceiver {
 public:
  // Takes the decoded request record (none for a message without body) and returns the answer
  // record, or none. A request that carries a session is answered with it either way.
  using RpcReqHandler = std::function<std::unique_ptr<sproto::TypeBase>(const sproto::TypeBase* request)>;

  void Init() { rpcReqHandlerDict_.clear(); }

  void AddHandler(int tag, RpcReqHandler handler) { rpcReqHandlerDict_[tag] = std::move(handler); }
  template <class P>
  int AddHandler(RpcReqHandler handler) {
    AddHandler(P::Tag, std::move(handler));
    return P::Tag;
  }
  void RemoveHandler(int tag) { rpcReqHandlerDict_.erase(tag); }
  template <class P>
  void RemoveHandler() {
    RemoveHandler(P::Tag);
  }
  // The handler of a tag, or none.
  const RpcReqHandler* GetHandler(int tag) const {
    auto it = rpcReqHandlerDict_.find(tag);
    return it == rpcReqHandlerDict_.end() ? nullptr : &it->second;
  }
  template <class P>
  const RpcReqHandler* GetHandler() const {
    return GetHandler(P::Tag);
  }

 private:
  std::unordered_map<int, RpcReqHandler> rpcReqHandlerDict_;
};

}  // namespace backend
