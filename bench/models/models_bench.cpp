// Download throughput of download_model against `curl -o` for the same file on loopback, and the time
// list_local_models takes on folders of 1,000 and 20,000 model files.
//
// Environment: BENCH_DOWNLOAD_MIB (default 1024) sets the file size, BENCH_ROUNDS (default 3) the number of
// timed rounds per side; the median round counts.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/core/app.h"
#include "lib/core/events.h"
#include "platform/http.h"
#include "registry/registry.h"
#include "server/models.h"
#include "server/paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy. The default three rounds give the value at index 1; two rounds would give
// the mean of both. An empty vector is not allowed.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// An unset or empty variable gives the fallback, while text without a leading number gives 0. The
// callers depend on that 0: a size of 0 skips the download part, and a round count of 0 is raised
// to 1.
std::size_t env_number(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

// Runs curl -s -o <out> <url>; true on success.
bool run_curl(const std::string& url, const fs::path& out) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-s", "-f", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit with code 0 counts, so a signal, an HTTP error (through -f) or a missing
  // curl (127) all give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class CountingSink final : public kestrune::EventSink {
 public:
  void emit(std::string_view, const kestrune::OJson&) override { ++count; }
  std::size_t count = 0;
};

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char home_template[] = "/tmp/kestrune-bench-XXXXXX";
  if (!::mkdtemp(home_template)) return 1;
  // HOME is pointed at this folder before the first call of models_dir(), and the whole folder is
  // removed at the end.
  const fs::path home = home_template;
  ::setenv("HOME", home.c_str(), 1);

  // The shift turns MiB into bytes: 1024 becomes 1,073,741,824.
  const std::size_t size = env_number("BENCH_DOWNLOAD_MIB", 1024) << 20;
  const std::size_t rounds = std::max<std::size_t>(1, env_number("BENCH_ROUNDS", 3));

  // One pattern slice repeated: the server's own cost stays small and the same for both clients.
  std::string slice(4 << 20, '\0');
  // The first term alone would repeat every 256 bytes; the second shifts the pattern by one after
  // every 251. Byte 2 is 262 & 0xFF = 6, and byte 251 is 32,882 & 0xFF = 114.
  for (std::size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);

  httplib::Server server;
  server.Get(R"(/org/bench/resolve/main/(.+))", [&](const httplib::Request&, httplib::Response& res) {
    // The library calls the provider again with a higher offset until the full size is sent, so
    // one call may write less than `length`.
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // The offset wraps around the 4 MiB slice, and a write stops at the
                               // slice's end. At offset 5 MiB, for example, it starts 1 MiB into
                               // the slice and writes at most 3 MiB.
                               std::size_t at = offset % slice.size();
                               std::size_t n = std::min(length, slice.size() - at);
                               return sink.write(slice.data() + at, n);
                             });
  });
  // The port is known only after binding, and the base URL below is built from it before either
  // client runs.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("KESTRUNE_HF_URL", base.c_str(), 1);

  if (size > 0) {
  std::printf("download of %zu MiB on loopback, median of %zu rounds\n", size >> 20, rounds);
  std::vector<double> curl_times, ours;
  const fs::path curl_out = home / "curl.bin";
  for (std::size_t r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    if (!run_curl(base + "/org/bench/resolve/main/bench.gguf", curl_out)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_times.push_back(seconds_since(start));
    // The file goes after the clock has been read, so removal is not timed and the next round
    // writes a new file.
    fs::remove(curl_out);
  }
  kestrune::HttpClient client;
  CountingSink events;
  for (std::size_t r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    kestrune::download_model(client, events, "org/bench", "bench.gguf");
    ours.push_back(seconds_since(start));
    // The size check lies outside the timed part; it keeps a short download from passing as a fast
    // one.
    if (fs::file_size(kestrune::models_dir() / "bench.gguf") != size) {
      std::fprintf(stderr, "download_model wrote the wrong size\n");
      return 1;
    }
    fs::remove(kestrune::models_dir() / "bench.gguf");
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  const double curl_rate = mib / median(curl_times);
  const double our_rate = mib / median(ours);
  std::printf("  curl -o            %8.1f MiB/s\n", curl_rate);
  std::printf("  download_model     %8.1f MiB/s  (written to disk with fsync; %zu events in all rounds)\n", our_rate,
              events.count);
  std::printf("  ratio download_model / curl: %.2f\n", our_rate / curl_rate);
  }

  // The server is stopped before the join, since the serving thread returns only once listening
  // ends.
  server.stop();
  serving.join();

  // list_local_models, and the command's whole answer as the page gets it, on 1,000 and on 20,000 files
  // with names of every kind the catalogue reads (BENCH_CATALOGUE_SIZES, comma separated).
  const char* quants[] = {"Q4_K_M", "Q8_0", "IQ3_XXS", "f16", "bf16", "q5_k_s"};
  const char* families[] = {"Llama-3.2", "Qwen2.5", "Mistral", "phi", "gemma", "my"};
  const char* sizes_text = std::getenv("BENCH_CATALOGUE_SIZES");
  std::string sizes_list = sizes_text && *sizes_text ? sizes_text : "1000,20000";
  CountingSink app_events;
  kestrune::App app(app_events);
  // With the download part skipped, nothing above has created this folder; if it is already there,
  // the call changes nothing.
  fs::create_directories(kestrune::models_dir());
  // Files stay from one size to the next: after 1,000, the step to 20,000 adds only numbers 1000
  // to 19999. Sizes should therefore rise, as a smaller one later would still measure the larger
  // folder.
  int made = 0;
  for (std::size_t at = 0; at < sizes_list.size();) {
    // For "1000,20000" the first comma is at 4, so the next item starts at 5; there no comma is
    // found, and `at` moves to the end, which stops the loop.
    std::size_t comma = sizes_list.find(',', at);
    const int files = std::atoi(sizes_list.substr(at, comma == std::string::npos ? std::string::npos : comma - at).c_str());
    at = comma == std::string::npos ? sizes_list.size() : comma + 1;
    for (int i = made; i < files; ++i) {
      // The running number keeps names unique while the other parts repeat. Number 71 gives
      // "my-2B-Instruct-Q8_0-71.gguf", and number 0 ends in ".GGUF".
      std::string name = std::string(families[i % 6]) + "-" + std::to_string(i % 70 + 1) + "B-Instruct-" + quants[i % 5] +
                         "-" + std::to_string(i) + (i % 10 == 0 ? ".GGUF" : ".gguf");
      std::ofstream(kestrune::models_dir() / name) << "GGUF";
    }
    made = std::max(made, files);
    // Large folders get fewer runs to limit the total time; both counts are odd, so each median is
    // one measured run.
    const int runs = files > 5000 ? 5 : 51;
    std::vector<double> list_ms, answer_ms;
    std::size_t listed = 0;
    for (int r = 0; r < runs; ++r) {
      auto start = Clock::now();
      listed = kestrune::list_local_models().size();
      list_ms.push_back(seconds_since(start) * 1000);
      start = Clock::now();
      // This times the same listing through the dispatcher, so the difference from the first
      // figure is what the command adds around it.
      kestrune::Reply reply = app.dispatcher().call_sync("list_local_models", kestrune::Json::object());
      answer_ms.push_back(seconds_since(start) * 1000);
      if (!reply.ok) {
        std::fprintf(stderr, "list_local_models failed: %s\n", reply.text.c_str());
        return 1;
      }
    }
    std::printf("list_local_models on %zu files: median %.2f ms, the command's answer %.2f ms (%d runs)\n", listed,
                median(list_ms), median(answer_ms), runs);
  }

  fs::remove_all(home);
  return 0;
}
