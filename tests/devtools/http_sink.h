/*
 * Accepts loopback connections on one background thread, one at a time, and records the requests
 * that arrive complete. The constructor listens and reads the port back before it starts the
 * thread, so port() is already set when a test asks for it. The thread appends under a mutex and
 * requests() copies under the same mutex, so a test can poll while the server runs.
 */
#pragma once
// A small HTTP server on a loopback port for the reporter's tests: it keeps every request (method,
// path, headers, body) and answers 200, or, when silent, reads the request and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

class HttpSink {
 public:
  struct Request {
    std::string method, path, body;
    std::map<std::string, std::string> headers;
  };
  explicit HttpSink(bool silent = false) : silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below fetches the number chosen.
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The join must come before the closes: until then the thread still polls fd_ and adds to held_,
  // which has no lock.
  ~HttpSink() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  void Serve() {
    // Bounded: the test ends it, and each connection is read for at most a few seconds.
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit makes an idle server look at stop_ again soon, so the join does not hang.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Request r;
      if (Read(c, r)) {
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(r);
      }
      if (silent_) {
        // Kept open so the client waits for an answer instead of seeing the connection close.
        held_.push_back(c);
        continue;
      }
      const char* ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, ok, std::char_traits<char>::length(ok));
      ::close(c);
    }
  }
  static bool Read(int c, Request& r) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    size_t want = 0;
    // Idle polls cost 20 ms each, so a quiet client is dropped after about 200 x 20 ms = 4 s; each
    // chunk read uses up a try too.
    for (int tries = 0; tries < 200; ++tries) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (headerEnd == std::string::npos) {
        // Searches all the data so far, so a blank line split over two reads is still found.
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        size_t line = data.find("\r\n");
        std::string first = data.substr(0, line);
        // In "POST /report HTTP/1.1" the spaces are at 4 and 12, so the path is the 7 characters
        // from 5.
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        r.method = first.substr(0, sp1);
        r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line + 2;
        while (pos < headerEnd) {
          size_t end = data.find("\r\n", pos);
          std::string h = data.substr(pos, end - pos);
          size_t colon = h.find(':');
          if (colon != std::string::npos) {
            std::string v = h.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(v.begin());
            r.headers[h.substr(0, colon)] = v;
          }
          // After the last header pos becomes headerEnd + 2, which ends the loop.
          pos = end + 2;
        }
        auto it = r.headers.find("Content-Length");
        want = it == r.headers.end() ? 0 : std::stoul(it->second);
      }
      // The 4 skips the blank line's "\r\n\r\n"; until the whole body is there, the loop goes on
      // reading.
      if (data.size() >= headerEnd + 4 + want) {
        r.body = data.substr(headerEnd + 4, want);
        return true;
      }
    }
    return false;
  }
  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<int> held_;
};

}  // namespace devtest
