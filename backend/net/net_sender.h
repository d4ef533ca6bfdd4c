#pragma once
// Numbers the requests that await a reply and keeps their reply handlers.
#include <cstdint>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "backend/sproto/type_base.h"

namespace backend {

class NetCore;

class NetSender {
 public:
  // Receives the decoded reply record (none when the message has no reply side).
  using RpcRspHandler = std::function<void(const sproto::TypeBase* reply)>;

  explicit NetSender(NetCore& core) : core_(core) {}

  // The session counter to 0 and no handler.
  void Init();

  // With a handler: the next session number (the first after Init is 1), its handler registered
  // and the request sent with it. Without a handler: sent without session. A request that cannot
  // be sent leaves no handler behind and returns false.
  bool Send(int tag, const sproto::TypeBase* request, RpcRspHandler handler);

  // P is a Protocol::X message. The handler takes either the typed reply
  // (const SprotoType::X::response&) or the raw record pointer.
  template <class P, class F>
  bool Send(const sproto::TypeBase* request, F&& handler) {
    return Send(P::Tag, request, Wrap<P>(std::forward<F>(handler)));
  }
  template <class P, class F>
  bool Send(const sproto::TypeBase& request, F&& handler) {
    return Send<P>(&request, std::forward<F>(handler));
  }
  template <class P>
  bool Send(const sproto::TypeBase* request = nullptr) {
    return Send(P::Tag, request, RpcRspHandler());
  }
  template <class P>
  bool Send(const sproto::TypeBase& request) {
    return Send<P>(&request);
  }

  void AddHandler(int64_t session, RpcRspHandler handler);
  void RemoveHandler(int64_t session);
  // Takes the handler out, so that each runs at most once; empty when there is none.
  RpcRspHandler GetHandler(int64_t session);

  int64_t session() const { return session_; }
  size_t HandlerCount() const { return rpcRspHandlerDict_.size(); }

 private:
  template <class P, class F>
  static RpcRspHandler Wrap(F&& f) {
    using R = typename P::response;
    if constexpr (std::is_invocable_v<F, const sproto::TypeBase*>) {
      return RpcRspHandler(std::forward<F>(f));
    } else {
      static_assert(!std::is_void_v<R>, "a message without reply side takes a raw handler");
      return [f = std::forward<F>(f)](const sproto::TypeBase* r) {
        if (r) f(static_cast<const R&>(*r));
      };
    }
  }

  NetCore& core_;
  int64_t session_ = 0;
  std::unordered_map<int64_t, RpcRspHandler> rpcRspHandlerDict_;
};

}  // namespace backend
