// A stand-in for llama-server's streaming chat endpoint, in the test process, with full control over how
// the answer is cut into writes: each request gets the next scripted answer, written piece by piece with a
// pause between pieces so that each arrives as its own read.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "support/http_server.h"

namespace kestrune::test {

// A stand-in for llama-server's streaming endpoint: each request gets the next scripted answer, written
// piece by piece with a pause between pieces so that each arrives as its own read.
class FakeCompletions {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::string> pieces;
    // Called in the server's thread with the index of each piece before it is written, so a test can
    // hold the stream until the client has done something.
    std::function<void(std::size_t)> before_piece = {};
  };

  FakeCompletions() {
    http_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
        if (!answers_.empty()) {
          answer = answers_.front();
          if (answers_.size() > 1 || !repeat_last_) answers_.erase(answers_.begin());
        }
      }
      res.status = answer.status;
      if (answer.status != 200) {
        res.set_content(answer.pieces.empty() ? "" : answer.pieces[0], "text/plain");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [answer](size_t, httplib::DataSink& sink) {
        for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
          if (answer.before_piece) answer.before_piece(i);
          const auto& piece = answer.pieces[i];
          sink.write(piece.data(), piece.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        sink.done();
        return true;
      });
    });
    http_.start();
  }

  void add(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  void repeat_last() { repeat_last_ = true; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  int port() const { return http_.port(); }

 private:
  test::LocalHttpServer http_;
  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::vector<std::string> bodies_;
  bool repeat_last_ = false;
};

inline std::string text_delta(const std::string& text) {
  return "data: " + dump_compact(Json{{"choices", Json::array({Json{{"delta", Json{{"content", text}}}}})}}) + "\n\n";
}
inline std::string finish(const std::string& reason) {
  return "data: " + dump_compact(Json{{"choices", Json::array({Json{{"delta", Json::object()}, {"finish_reason", reason}}})}}) +
         "\n\n";
}
inline std::string tool_delta(int index, const Json& fields) {
  return "data: " +
         dump_compact(Json{{"choices", Json::array({Json{{"delta", Json{{"tool_calls", Json::array({[&] {
                                                                               Json call = fields;
                                                                               call["index"] = index;
                                                                               return call;
                                                                             }()})}}}}})}}) +
         "\n\n";
}
inline const std::string kDone = "data: [DONE]\n\n";

}  // namespace kestrune::test
