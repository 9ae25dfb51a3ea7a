// The status probes, the endpoint tests and the one-shot completion against a scripted local server.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/core/app.h"
#include "server/state.h"
#include "support/fake_llama.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// What the scripted server answers on one route.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Slept through before anything is sent back, so a value above the client's timeout makes the
  // server look hung.
  std::chrono::milliseconds delay{0};
};

// Runs a real App against a local HTTP server whose answers each test sets with script(). Commands
// go in through the dispatcher, and the server keeps a copy of what it received, so a test can
// check both the reply and the request on the wire.
class ServerProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(sink_);
    // The three GET routes and the chat POST share one handler, which picks the answer by path.
    // They are registered before the server starts, and the port is read only after that.
    for (const char* path : {"/health", "/metrics", "/v1/models"}) {
      fake_.server().Get(path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }
    fake_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    fake_.start();
    use_port(fake_.port());
  }
  // Members are destroyed in reverse order, which would take the server down before the App.
  // Resetting here ends the App while the server and the sink still exist.
  void TearDown() override { app_.reset(); }

  // Changes only the port and keeps the rest of the config. A failed ASSERT returns from this
  // helper alone, so the calling test goes on.
  void use_port(int port) {
    ServerConfig config = app_->server().config();
    config.port = static_cast<std::uint16_t>(port);
    ASSERT_EQ(app_->server().set_config(config), std::nullopt);
  }
  // Replaces the earlier answer for the path, which then holds for every later request until the
  // next script() call.
  void script(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  Reply call(const std::string& name, Json args = Json::object()) { return app_->dispatcher().call_sync(name, args); }
  // For commands expected to reply ok with JSON text. The ok check doesn't stop the test, so a
  // plain-text failure message would go on to the parser and throw. Use call() where a failure is
  // expected.
  Json result(const std::string& name, Json args = Json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << r.text;
    return Json::parse(r.text);
  }
  // Returns copies in order of arrival, gathered since the start of the test: the first element is
  // the oldest request and back() the latest.
  std::vector<httplib::Request> requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<httplib::Request> out;
    for (const auto& r : requests_) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  test::TempHome home_;
  test::RecordingSink sink_;
  std::unique_ptr<App> app_;
  test::LocalHttpServer fake_;

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      // Handlers run on the server's threads, so the log and the answers are touched only under
      // the lock. The answer is copied out and the lock released before the sleep; otherwise a
      // delayed route would block script() and requests() too.
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      // A path without a script gets a default Answer here: status 200 with an empty body.
      a = answers_[req.path];
    }
    std::this_thread::sleep_for(a.delay);
    res.status = a.status;
    res.set_content(a.body, a.content_type.c_str());
  }

  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<httplib::Request> requests_;
};

TEST_F(ServerProbes, HealthStatuses) {
  struct Case {
    int status;
    const char* result;
  };
  // Any 2xx counts as connected, 503 means still loading, and other statuses become an error text.
  // Whole strings are compared, so key order and explicit nulls are pinned as well.
  const Case cases[] = {
      {200, R"({"connected":true,"loading":false,"version":"llama.cpp","error":null})"},
      {204, R"({"connected":true,"loading":false,"version":"llama.cpp","error":null})"},
      {503, R"({"connected":false,"loading":true,"version":"llama.cpp","error":null})"},
      {404, R"({"connected":false,"loading":false,"version":null,"error":"Server returned status: 404 Not Found"})"},
      {500, R"({"connected":false,"loading":false,"version":null,"error":"Server returned status: 500 Internal Server Error"})"},
  };
  for (const auto& c : cases) {
    // A 204 response carries no content, so its body is left empty.
    script("/health", {c.status, c.status == 204 ? "" : "{}"});
    EXPECT_EQ(call("server_health").text, c.result) << c.status;
  }
}

TEST_F(ServerProbes, NothingListening) {
  use_port(test::free_local_port());
  // An unreachable server is a normal result for the health probe, with the reason inside the
  // payload, whereas server_metrics below fails as a command.
  Json health = result("server_health");
  EXPECT_EQ(health["connected"], false);
  EXPECT_EQ(health["loading"], false);
  EXPECT_EQ(health["version"], nullptr);
  ASSERT_TRUE(health["error"].is_string());
  const std::string client_error = health["error"];
  EXPECT_FALSE(client_error.empty());

  Reply metrics = call("server_metrics");
  EXPECT_FALSE(metrics.ok);
  EXPECT_FALSE(metrics.text.empty());
  EXPECT_EQ(call("server_loaded_model").text, "null");

  // The endpoint tests also reply ok when the connection fails: status_code and response are null,
  // error holds the reason and latency_ms is still reported.
  for (const char* name : {"test_openai_models", "test_openai_chat"}) {
    Json r = result(name, {{"model", "m.gguf"}});
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["status_code"], nullptr);
    EXPECT_EQ(r["response"], nullptr);
    EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty());
    EXPECT_TRUE(r["latency_ms"].is_number_unsigned());
  }
  Reply complete = call("server_complete", {{"messages", Json::array()}});
  EXPECT_FALSE(complete.ok);
  // rfind with position 0 can match only at the start, so this is a prefix test; the detail after
  // the prefix is left open.
  EXPECT_EQ(complete.text.rfind("Completion request failed: ", 0), 0u) << complete.text;
}

TEST_F(ServerProbes, ProbesGiveUpAfterTwoSeconds) {
  // Each answer would be a good one if waited for, so the checks pass only when the client gives
  // up before 3000 ms.
  script("/health", {200, "{}", "application/json", 3000ms});
  script("/metrics", {200, "llamacpp:requests_total 1\n", "text/plain", 3000ms});
  script("/v1/models", {200, R"({"data":[{"id":"late"}]})", "application/json", 3000ms});
  Json health = result("server_health");
  EXPECT_EQ(health["connected"], false);
  EXPECT_NE(health["error"].get<std::string>().find("timed out"), std::string::npos) << health["error"];
  Reply metrics = call("server_metrics");
  EXPECT_FALSE(metrics.ok);
  EXPECT_NE(metrics.text.find("timed out"), std::string::npos) << metrics.text;
  // Without a timeout this would be "late", the id in the delayed body.
  EXPECT_EQ(call("server_loaded_model").text, "null");
}

TEST_F(ServerProbes, Metrics) {
  script("/metrics", {200, "# comment\nllamacpp:prompt_tokens_total 7\nllamacpp:n_decode_total 2\n", "text/plain"});
  // Counters missing from the text read as 0.0, except requests_total, which is null. The comment
  // line is skipped, and n_decode_total shows up in no field.
  EXPECT_EQ(call("server_metrics").text,
            R"({"prompt_tokens_total":7.0,"generation_tokens_total":0.0,"requests_total":null,)"
            R"("prompt_seconds_total":0.0,"generation_seconds_total":0.0})");
  script("/metrics", {500, "llamacpp:prompt_tokens_total 7\n", "text/plain"});
  EXPECT_EQ(Json::parse(call("server_metrics").text)["prompt_tokens_total"], 0.0) << "a failing status reads as zeros";
}

TEST_F(ServerProbes, LoadedModel) {
  struct Case {
    Answer answer;
    const char* result;
  };
  // The first entry's id is used whatever the status, but only if it is a string. An empty list, a
  // numeric id, a missing data key or a body that isn't JSON all give null.
  const Case cases[] = {
      {{200, R"({"data":[{"id":"served.gguf"},{"id":"second"}]})"}, "\"served.gguf\""},
      {{404, R"({"data":[{"id":"any status"}]})"}, "\"any status\""},
      {{200, R"({"data":[]})"}, "null"},
      {{200, R"({"data":[{"id":5}]})"}, "null"},
      {{200, R"({"models":[{"id":"x"}]})"}, "null"},
      {{200, "not json"}, "null"},
  };
  for (const auto& c : cases) {
    // A model recorded by the previous case would be returned at once, and the new script would
    // never be asked for.
    app_->server().current_model()->set(std::nullopt);
    script("/v1/models", c.answer);
    EXPECT_EQ(call("server_loaded_model").text, c.result) << c.answer.body;
    // The call also records what it found. The optional is turned into JSON so that it can be
    // compared with the same text as the reply: a quoted name, or null when nothing was recorded.
    EXPECT_EQ(Json(app_->server().current_model()->get() ? Json(*app_->server().current_model()->get()) : Json(nullptr)).dump(),
              c.result);
  }
  // A recorded model is answered without asking the server.
  const auto asked = requests("/v1/models").size();
  app_->server().current_model()->set("recorded.gguf");
  EXPECT_EQ(call("server_loaded_model").text, "\"recorded.gguf\"");
  EXPECT_EQ(requests("/v1/models").size(), asked);
}

TEST_F(ServerProbes, EndpointTests) {
  // The double space and the final newline would be lost if the body were parsed and written
  // again, so equality shows that it is passed on unchanged.
  const std::string models_body = "{\"object\":\"list\",  \"data\":[{\"id\":\"m\"}]}\n";
  script("/v1/models", {200, models_body});
  Json models = result("test_openai_models");
  EXPECT_EQ(models["success"], true);
  EXPECT_EQ(models["status_code"], 200);
  EXPECT_EQ(models["response"], models_body);
  EXPECT_EQ(models["error"], nullptr);
  // OJson keeps keys in the order of the text, which this check needs. Only the keys are compared,
  // as latency_ms varies from run to run.
  const OJson ordered = OJson::parse(call("test_openai_models").text);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, std::vector<std::string>({"success", "status_code", "response", "error", "latency_ms"}));

  const std::string busy = R"({"error":{"code":503,"message":"Loading model"}})";
  struct Case {
    Answer answer;
    bool success;
    Json response;
    Json error;
  };
  // Success follows the status alone: a 200 with no usable content still succeeds, with an empty
  // response. On 503 the raw body moves to error and response is null.
  const Case chat_cases[] = {
      {{200, R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})"}, true, "Hi", nullptr},
      {{200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[]}}]})"}, true, "", nullptr},
      {{200, R"({"choices":[]})"}, true, "", nullptr},
      {{200, "not json"}, true, "", nullptr},
      {{503, busy}, false, nullptr, busy},
  };
  for (const auto& c : chat_cases) {
    script("/v1/chat/completions", c.answer);
    Json r = result("test_openai_chat", {{"model", "m.gguf"}});
    EXPECT_EQ(r["success"], c.success) << c.answer.body;
    EXPECT_EQ(r["status_code"], c.answer.status);
    EXPECT_EQ(r["response"], c.response) << c.answer.body;
    EXPECT_EQ(r["error"], c.error) << c.answer.body;
  }
  script("/v1/models", {503, busy});
  Json failed = result("test_openai_models");
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["status_code"], 503);
  EXPECT_EQ(failed["response"], nullptr);
  EXPECT_EQ(failed["error"], busy);

  auto sent = requests("/v1/chat/completions");
  // Indexing an empty vector is undefined, so the test has to stop here if no request arrived.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].body,
            R"({"max_tokens":10,"messages":[{"content":"Say hi in one word.","role":"user"}],"model":"m.gguf","stream":false})");
  EXPECT_EQ(sent[0].get_header_value("Content-Type"), "application/json");
}

TEST_F(ServerProbes, Completion) {
  script("/v1/chat/completions", {200, R"({"choices":[{"message":{"content":"A title"}}]})"});
  struct Case {
    Json args;
    std::string body;
  };
  const Json messages = Json::parse(R"([{"role":"system","content":"Be brief"},{"role":"user","content":"hi","extra":{"z":1,"a":2}}])");
  // The same messages as they go out: keys are sorted at every level, and the unknown "extra"
  // object is passed through rather than dropped.
  const std::string sent_messages = R"([{"content":"Be brief","role":"system"},{"content":"hi","extra":{"a":2,"z":1},"role":"user"}])";
  // Null arguments fall back to 1024 tokens and temperature 0.4, while an explicit 0 is kept and
  // not taken for unset. The integer temperature 0 is sent as 0.0.
  const Case cases[] = {
      {{{"messages", messages}, {"temperature", nullptr}, {"maxTokens", nullptr}},
       R"({"max_tokens":1024,"messages":)" + sent_messages + R"(,"stream":false,"temperature":0.4})"},
      {{{"messages", messages}, {"temperature", 0.3}, {"maxTokens", 20}},
       R"({"max_tokens":20,"messages":)" + sent_messages + R"(,"stream":false,"temperature":0.3})"},
      {{{"messages", Json::array()}, {"temperature", 0}, {"maxTokens", 0}},
       R"({"max_tokens":0,"messages":[],"stream":false,"temperature":0.0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("server_complete", c.args).text, "\"A title\"");
    // Earlier cases have left their requests in the log, so the one just sent is the last.
    EXPECT_EQ(requests("/v1/chat/completions").back().body, c.body);
  }

  const std::string busy = R"({"error":"busy"})";
  struct Failure {
    Answer answer;
    bool ok;
    std::string text;
  };
  // A bad status fails with the body appended unchanged, while valid JSON without content gives an
  // empty string, which as a JSON reply is a pair of quotes.
  const Failure failures[] = {
      {{503, busy}, false, "Server returned error: " + busy},
      {{200, R"({"choices":[{"message":{"content":null}}]})"}, true, "\"\""},
      {{200, "{}"}, true, "\"\""},
  };
  for (const auto& f : failures) {
    script("/v1/chat/completions", f.answer);
    Reply r = call("server_complete", {{"messages", Json::array()}});
    EXPECT_EQ(r.ok, f.ok) << f.answer.body;
    EXPECT_EQ(r.text, f.text);
  }
  // Unlike test_openai_chat, which accepts this body as an empty response, the completion command
  // fails on it.
  script("/v1/chat/completions", {200, "not json"});
  Reply bad = call("server_complete", {{"messages", Json::array()}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("Failed to parse response: ", 0), 0u) << bad.text;
  // Some detail must follow the prefix, though its wording isn't fixed.
  EXPECT_GT(bad.text.size(), std::string("Failed to parse response: ").size());
}

}  // namespace
}  // namespace kestrune
