/*
 * Turns received bytes into whole frames. Commit advances the receive position, copies out each
 * complete body and leaves a partial frame in place for the next call.
 */
#include "backend/net/frame_cutter.h"

#include <cstring>

#include "engine/core/format.h"

namespace backend {

bool FrameCutter::Commit(size_t n, std::vector<std::vector<uint8_t>>& out, std::string* error) {
  if (n > WriteRoom()) n = WriteRoom();
  receivePos_ += n;
  while (receivePos_ - readPos_ >= 2) {
    size_t len = (size_t(buf_[readPos_]) << 8) | buf_[readPos_ + 1];
    if (len + 2 > buf_.size()) {
      if (error) {
        *error = engine::Format("Frame body of {0} bytes can never fit the receive buffer of {1} bytes",
                                len, buf_.size());
      }
      return false;
    }
    if (receivePos_ - readPos_ < len + 2) break;
    if (len > 0) out.emplace_back(buf_.begin() + long(readPos_ + 2), buf_.begin() + long(readPos_ + 2 + len));
    readPos_ += len + 2;
  }
  // A full buffer has at least one frame already cut, since an accepted frame fits whole, so this
  // move frees room.
  if (receivePos_ == buf_.size()) {
    size_t rest = receivePos_ - readPos_;
    std::memmove(buf_.data(), buf_.data() + readPos_, rest);
    receivePos_ = rest;
    readPos_ = 0;
  }
  return true;
}

}  // namespace backend
