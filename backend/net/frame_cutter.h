#pragma once
// The receive buffer that cuts the byte stream into frames (2-byte big-endian length + body).
// Bytes land at the receive position; complete bodies are copied out; the unread tail is moved
// to the start only when the buffer is completely full.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace backend {

class FrameCutter {
 public:
  static constexpr size_t kBufferSize = 2 + 65535;  // the largest legal frame

  explicit FrameCutter(size_t size = kBufferSize) : buf_(size) {}

  void Reset() { readPos_ = receivePos_ = 0; }

  // Where the next receive writes and how many bytes fit there; never 0 after a successful Commit.
  uint8_t* WritePtr() { return buf_.data() + receivePos_; }
  size_t WriteRoom() const { return buf_.size() - receivePos_; }

  // Takes n bytes received at WritePtr() and appends every complete non-empty body to `out`
  // (a zero-length frame is skipped). Returns false, with `error` set, when a frame announces a
  // body that can never fit the buffer; the stream cannot be resynchronised after that.
  bool Commit(size_t n, std::vector<std::vector<uint8_t>>& out, std::string* error = nullptr);

  size_t ReadPosition() const { return readPos_; }
  size_t ReceivePosition() const { return receivePos_; }
  size_t Size() const { return buf_.size(); }

 private:
  std::vector<uint8_t> buf_;
  size_t readPos_ = 0;
  size_t receivePos_ = 0;
};

}  // namespace backend
