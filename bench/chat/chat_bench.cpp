// What the application adds to a streamed answer, and how fast the conversation store answers on a large
// database.
//
// 1. A local server sends 20,000 small SSE pieces as fast as it can. curl reads the stream to /dev/null;
//    chat_stream reads it and emits one event per piece to a counting sink. Prints pieces per second of
//    both and the ratio chat_stream / curl (median of BENCH_ROUNDS rounds, default 5).
// 2. get_messages (one conversation of 100 messages) and list_conversations on a database of 1,000
//    conversations and 100,000 messages: median milliseconds over 51 calls.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "chat/store.h"
#include "chat/stream.h"
#include "lib/core/events.h"
#include "platform/clock.h"
#include "platform/ids.h"
#include "platform/sqlite.h"
#include "server/state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kestrune;

namespace {

// Both rates rest on this number: the server sends this many content pieces per request, and
// curl's rate divides it by the elapsed time.
constexpr int kPieces = 20000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The vector is taken by value, so sorting leaves the caller's order alone. It must not be empty;
// an even count gives the mean of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class CountingSink final : public EventSink {
 public:
  void emit(std::string_view, const OJson&) override { ++count; }
  // A plain counter is enough although StreamEvents may emit from its watcher thread: it emits
  // under its lock and joins that thread before run_chat_stream returns, so the count is final
  // when read.
  std::size_t count = 0;
};

bool run_curl(const std::string& url) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-s", "-f", "-N", "-o", "/dev/null", "-H", "Content-Type: application/json", "-d", "{}",
             url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // With -f, curl exits non-zero on an HTTP error status, and a curl that could not be started
  // exits with 127; both come back as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stream_benchmark(int rounds) {
  httplib::Server server;
  const std::string piece = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n";
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < kPieces; ++i) sink.write(piece.data(), piece.size());
      // This payload makes the chat's reader send its closing event, the one that is later
      // subtracted from the count.
      const std::string done = "data: [DONE]\n\n";
      sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
  // Binding comes before the thread starts, because the system picks the port and both clients
  // need to know it.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  ServerState state;
  ServerConfig config;
  config.port = static_cast<std::uint16_t>(port);
  state.set_config(config);
  // Its functions stay empty. The request names no MCP servers and the stream holds no tool calls,
  // so none of them is called.
  ChatTools no_tools;
  ChatRequest request;
  request.conversation_id = "bench";
  request.model = "m";
  request.messages = {LLMMessage{"user", "hi", std::nullopt}};

  std::vector<double> curl_rates;
  std::vector<double> app_rates;
  // Standard error stays redirected for the rest of the process; results go to standard output.
  std::FILE* saved_stderr = std::freopen("/dev/null", "w", stderr);  // the chat's own traces
  (void)saved_stderr;
  // The two clients take turns within a round, so a slow spell of the machine tends to touch both.
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    if (!run_curl("http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions")) {
      std::printf("curl failed\n");
      break;
    }
    curl_rates.push_back(kPieces / seconds_since(start));

    CountingSink sink;
    start = Clock::now();
    run_chat_stream(state, sink, no_tools, request);
    // When each piece goes out singly, the sink counts 20,001 events: 20,000 pieces and the end.
    app_rates.push_back(static_cast<double>(sink.count - 1) / seconds_since(start));  // less the end event
  }
  // Stopping lets the listening thread return, so the join can finish. This comes before the early
  // return below because destroying a thread that is still joinable ends the program.
  server.stop();
  thread.join();
  if (curl_rates.empty()) return;
  double curl_rate = median(curl_rates);
  double app_rate = median(app_rates);
  std::printf("stream: %d pieces; curl %.0f pieces/s, chat_stream %.0f pieces/s, ratio chat_stream/curl %.2f\n",
              kPieces, curl_rate, app_rate, app_rate / curl_rate);
}

void store_benchmark() {
  fs::path dir = fs::temp_directory_path() / ("kestrune-chat-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string some_conversation;
  {
    ChatDb schema(dir);  // creates the tables
  }
  {
    SqliteConnection db(dir / "chat.db");
    // One transaction holds all 101,000 inserts; otherwise each would be committed by itself and
    // filling the database would take far longer.
    in_transaction(db, [&] {
      auto conv = db.prepare(
          "INSERT INTO conversations (id, title, model, system_prompt, created_at, updated_at) VALUES (?1, ?2, ?3, '', ?4, ?4)");
      auto msg = db.prepare(
          "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
      const std::string content(400, 'w');
      for (int c = 0; c < 1000; ++c) {
        std::string id = new_uuid_v4();
        if (c == 500) some_conversation = id;
        conv.bind(1, id).bind(2, "Conversation " + std::to_string(c)).bind(3, "model.gguf").bind(4, now_rfc3339());
        conv.run();
        // SQLite accepts new bindings only after a statement that has run is reset, so each pass
        // ends with this.
        conv.reset();
        for (int m = 0; m < 100; ++m) {
          msg.bind(1, new_uuid_v4()).bind(2, id).bind(3, m % 2 ? "assistant" : "user").bind(4, content).bind(5, now_rfc3339());
          msg.run();
          msg.reset();
        }
      }
    });
  }
  ChatDb store(dir);
  auto time_ms = [](auto&& fn) {
    std::vector<double> runs;
    // An odd number of runs makes the median one real measurement, the 26th after sorting.
    for (int i = 0; i < 51; ++i) {
      auto start = Clock::now();
      fn();
      runs.push_back(seconds_since(start) * 1000);
    }
    return median(runs);
  };
  double messages = time_ms([&] { store.get_messages(some_conversation); });
  double conversations = time_ms([&] { store.list_conversations(); });
  std::printf("store: 1000 conversations, 100000 messages; get_messages (100 messages) median %.3f ms, "
              "list_conversations median %.3f ms\n",
              messages, conversations);
  fs::remove_all(dir);
}

}  // namespace

int main() {
  const char* rounds = std::getenv("BENCH_ROUNDS");
  // Unset or empty gives 5 rounds. Text that atoi cannot read gives 0, and then the stream part
  // prints no result.
  stream_benchmark(rounds && *rounds ? std::atoi(rounds) : 5);
  store_benchmark();
  return 0;
}
