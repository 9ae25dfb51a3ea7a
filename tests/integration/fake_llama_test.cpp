// The fake llama-server itself: its scripted chat answers, which other tests (the chat's) build on.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/http.h"
#include "platform/process.h"
#include "support/fake_llama.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

// Builds one streamed completion chunk with a single choice. A null finish_reason means that more
// follows; chunk(Json::object(), "tool_calls") has an empty delta and closes the turn.
Json chunk(const Json& delta, const Json& finish = nullptr) {
  return {{"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
}

TEST(FakeLlamaServer, ScriptedChatAnswersInOrder) {
  test::TempHome home;
  const auto script_path = home.path() / "script.json";
  const auto record_path = home.path() / "record.jsonl";
  // One tool call split over two chunks, as a streaming server sends it: the id and name come only
  // in the first, and the argument pieces {"tz": and "UTC"} make valid JSON only once joined.
  const Json tool_call_start = chunk({{"tool_calls", Json::array({{{"index", 0}, {"id", "call_1"},
                                                                     {"function", {{"name", "get_time"}, {"arguments", "{\"tz\":"}}}}})}});
  const Json tool_call_rest = chunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"arguments", "\"UTC\"}"}}}}})}});
  // Each entry of "chat" answers one request, in order. In an "sse" answer, "data" is framed as an
  // event while "raw" goes out as written, here an SSE comment line.
  const Json script = {
      {"record", record_path.string()},
      {"chat", Json::array({
                   {{"sse", Json::array({{{"data", chunk({{"role", "assistant"}, {"content", nullptr}})}},
                                         {{"data", tool_call_start}, {"delay_ms", 50}},
                                         {{"data", tool_call_rest}},
                                         {{"data", chunk(Json::object(), "tool_calls")}},
                                         {{"raw", ": keep-alive\n\n"}},
                                         {{"data", "[DONE]"}}})}},
                   {{"status", 200}, {"json", {{"choices", Json::array({{{"message", {{"content", "It is noon."}}}}})}}}},
               })}};
  // The script has to be on disk before the server is started with its path.
  test::write_text(script_path, script.dump());

  const int port = test::free_local_port();
  Process server = test::start_own_fake_llama(port, script_path);

  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  request.body = R"({"messages":[],"stream":true})";
  HttpResponse streamed = client.send(request);
  EXPECT_EQ(streamed.head.header("Content-Type"), "text/event-stream");
  // Compares the whole body byte for byte. The expected chunks go through the same dump() as the
  // script, [DONE] appears without JSON quotes, and the scripted delay leaves no trace in the
  // text.
  EXPECT_EQ(streamed.body, "data: " + chunk({{"role", "assistant"}, {"content", nullptr}}).dump() + "\n\n" +
                               "data: " + tool_call_start.dump() + "\n\n" +
                               "data: " + tool_call_rest.dump() + "\n\n" +
                               "data: " + chunk(Json::object(), "tool_calls").dump() + "\n\n" +
                               ": keep-alive\n\n" +
                               "data: [DONE]\n\n");

  // Only the body of the request changes; the method and address are reused for the second script
  // entry.
  request.body = R"({"messages":[],"stream":false})";
  EXPECT_EQ(Json::parse(client.send(request).body)["choices"][0]["message"]["content"], "It is noon.");
  // The last scripted answer repeats.
  EXPECT_EQ(Json::parse(client.send(request).body)["choices"][0]["message"]["content"], "It is noon.");

  // The server is stopped and waited for before its record is read, so no request line is still
  // being written. The expected success means that SIGTERM leads to an ordinary exit.
  server.kill(SIGTERM);
  EXPECT_TRUE(server.wait().success());

  std::vector<std::string> bodies;
  std::string text = test::read_text(record_path);
  // Takes one JSON entry per newline. For "a\nb\n" it cuts out positions 0 to 1 and 2 to 3, then
  // finds no newline from 4 on and stops; text after the last newline would be left out.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    Json entry = Json::parse(text.substr(start, end - start));
    if (entry["event"] == "request") bodies.push_back(entry["body"]);
  }
  // The recorded bodies are compared as strings, so they must match what was sent character for
  // character. The last two are equal because the non-streaming request was sent twice.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"messages":[],"stream":true})", R"({"messages":[],"stream":false})",
                                              R"({"messages":[],"stream":false})"}));
}

}  // namespace
}  // namespace kestrune
