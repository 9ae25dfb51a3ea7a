// A stand-in for the Hugging Face hub for end-to-end tests and benchmarks: the model search, a
// repository's file tree and file downloads, served on 127.0.0.1.
//
// Command line (all optional):
//   --port N         port to listen on (default 0: a free one)
//   --catalogue F    a JSON file with the repositories to serve (see below)
//   --generate N     N made-up GGUF repositories in addition to the catalogue's (default 0)
//   --pace-ms N      pause between the chunks of a download (default 0)
//   --chunk N        chunk size of a download in bytes (default 65536)
//   --record F       append one line per request to F: "<METHOD> <target>"
// Once it listens it prints its address ("http://127.0.0.1:<port>") and a line feed on standard output.
// It ends on SIGTERM or SIGINT.
//
// Catalogue: a JSON array of repositories, each a hub search item ("id", "downloads", "likes", "tags",
// "createdAt", "lastModified", any further keys passed through) with the fake's own key "files": an array
// of {"path": "...", "size": n, "type": "file" (default) or "directory", "source": a file whose bytes are
// served (its size then counts), "status": an HTTP status the download answers with instead}.
// A file without "source" is served as a small valid GGUF header followed by a byte pattern, `size`
// bytes in all.
//
// Routes, as the application reads them:
//   GET /api/models?search=&limit=&offset=&cursor=&sort=&direction=
//       The repositories whose id holds every word of `search` except "gguf" (case ignored), sorted by
//       `sort` (downloads, likes, lastModified, createdAt or id; direction -1 for descending), paged by
//       `limit` (default 30) from `offset`. A `cursor` taken from a Link header wins over `offset`; while
//       more items remain, the answer has a Link header `<next page address>; rel="next"`.
//   GET /api/models/<owner>/<name>/tree/main   the repository's files; 404 for an unknown repository
//   GET /<owner>/<name>/resolve/main/<path>    302 to /storage/<n>/<m>, which sends the bytes with their
//                                              length; 404 "Entry not found" for an unknown file
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

struct HubFile {
  std::string path;
  std::string type = "file";
  std::uint64_t size = 0;
  std::string source;  // bytes from this file when set
  int status = 0;      // answered instead of the bytes when set
};

struct Repo {
  json item;  // the search item, without "files"
  std::string id;
  std::vector<HubFile> files;
};

std::vector<Repo> repos;
int pace_ms = 0;
std::size_t chunk = 64 * 1024;
std::string record_path;
std::mutex record_mutex;

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void record(const httplib::Request& req) {
  if (record_path.empty()) return;
  std::lock_guard lock(record_mutex);
  std::ofstream(record_path, std::ios::app) << req.method << " " << req.target << "\n";
}

Repo read_repo(const json& entry) {
  Repo repo;
  repo.item = entry;
  repo.item.erase("files");
  repo.id = entry.value("id", "");
  for (const auto& f : entry.value("files", json::array())) {
    HubFile file;
    file.path = f.value("path", "");
    file.type = f.value("type", "file");
    file.source = f.value("source", "");
    file.status = f.value("status", 0);
    file.size = file.source.empty() ? f.value("size", std::uint64_t{0}) : std::filesystem::file_size(file.source);
    repo.files.push_back(file);
  }
  return repo;
}

// Made-up repositories: families with and without tool use, download counts falling with the index.
void generate(int count) {
  static const char* const families[] = {"Llama-3.1-8B-Instruct", "TinyStories-33M", "Qwen2.5-7B-Instruct", "GPT2-Medium",
                                         "Mistral-7B-Instruct-v0.3", "Falcon-7B", "Phi-3-mini-4k-instruct", "Bloomz-560m",
                                         "gemma-2-2b-it", "Pythia-1.4B"};
  static const char* const owners[] = {"bartowski", "unsloth", "lmstudio-community", "TheBloke", "QuantFactory"};
  const std::size_t start = repos.size();
  for (int i = 0; i < count; ++i) {
    const std::string family = families[i % 10];
    const std::string name = family + "-" + std::to_string(i + 1) + "-GGUF";
    const std::string id = std::string(owners[i % 5]) + "/" + name;
    const int day = 1 + (i * 7) % 28;
    const int month = 1 + (i * 5) % 12;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2025-%02d-%02dT12:00:00.000Z", month, day);
    json item = {{"id", id},
                 {"downloads", 5'000'000 / (i + 1) + (count - i)},
                 {"likes", (count - i) * 3},
                 {"tags", {"gguf", "text-generation", "base_model:quantized:org/" + family, "base_model:org/" + family,
                           "license:apache-2.0", "en", "endpoints_compatible"}},
                 {"createdAt", "2024-06-01T00:00:00.000Z"},
                 {"lastModified", i % 11 == 5 ? "" : stamp}};
    Repo repo;
    repo.item = item;
    repo.id = id;
    const std::uint64_t base = 96 * 1024 + static_cast<std::uint64_t>(i % 7) * 4096;
    repo.files = {{".gitattributes", "file", 1519, "", 0},
                  {"README.md", "file", 2048, "", 0},
                  {family + "-Q8_0.gguf", "file", base * 2, "", 0},
                  {family + "-Q4_K_M.gguf", "file", base, "", 0},
                  {family + "-IQ2_M.gguf", "file", base / 2, "", 0}};
    repos.insert(repos.begin() + static_cast<std::ptrdiff_t>(start + i), repo);
  }
}

std::vector<std::string> words(const std::string& search) {
  std::vector<std::string> out;
  std::istringstream in(lower(search));
  for (std::string w; in >> w;) {
    if (w != "gguf") out.push_back(w);
  }
  return out;
}

std::string base64(const std::string& text) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : text) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(value >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
  return out;
}

std::string unbase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    auto at = alphabet.find(c);
    if (at == std::string::npos) break;
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::size_t number(const httplib::Request& req, const char* key, std::size_t fallback) {
  if (!req.has_param(key)) return fallback;
  try {
    return static_cast<std::size_t>(std::stoull(req.get_param_value(key)));
  } catch (...) {
    return fallback;
  }
}

void search(const httplib::Request& req, httplib::Response& res) {
  const auto wanted = words(req.get_param_value("search"));
  std::vector<const Repo*> hits;
  for (const auto& repo : repos) {
    const auto id = lower(repo.id);
    if (std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return id.find(w) != std::string::npos; })) {
      hits.push_back(&repo);
    }
  }
  const std::string sort = req.has_param("sort") ? req.get_param_value("sort") : "";
  const bool descending = req.get_param_value("direction") == "-1";
  if (!sort.empty()) {
    std::stable_sort(hits.begin(), hits.end(), [&](const Repo* a, const Repo* b) {
      const json& x = a->item.contains(sort) ? a->item[sort] : json();
      const json& y = b->item.contains(sort) ? b->item[sort] : json();
      return descending ? y < x : x < y;
    });
  }
  const std::size_t limit = std::min<std::size_t>(number(req, "limit", 30), 1000);
  std::size_t offset = number(req, "offset", 0);
  if (req.has_param("cursor")) {
    try {
      offset = std::stoull(unbase64(req.get_param_value("cursor")));
    } catch (...) {
      res.status = 400;
      res.set_content(R"({"error":"Invalid cursor"})", "application/json");
      return;
    }
  }
  json page = json::array();
  for (std::size_t i = offset; i < hits.size() && i < offset + limit; ++i) page.push_back(hits[i]->item);
  if (offset + limit < hits.size()) {
    httplib::Params params = req.params;
    params.erase("offset");
    params.erase("cursor");
    params.emplace("cursor", base64(std::to_string(offset + limit)));
    const std::string next = "http://" + req.get_header_value("Host") + "/api/models?" + httplib::detail::params_to_query_str(params);
    res.set_header("Link", "<" + next + ">; rel=\"next\"");
  }
  res.set_content(page.dump(), "application/json");
}

const Repo* find_repo(const std::string& id) {
  for (const auto& repo : repos) {
    if (repo.id == id) return &repo;
  }
  return nullptr;
}

void tree(const httplib::Request& req, httplib::Response& res) {
  const Repo* repo = find_repo(req.matches[1]);
  if (!repo) {
    res.status = 404;
    res.set_content(R"({"error":"Repository not found"})", "application/json");
    return;
  }
  json out = json::array();
  int n = 0;
  for (const auto& f : repo->files) {
    out.push_back({{"type", f.type}, {"oid", "oid" + std::to_string(++n)}, {"size", f.type == "file" ? f.size : 0}, {"path", f.path}});
  }
  res.set_content(out.dump(), "application/json");
}

void resolve(const httplib::Request& req, httplib::Response& res) {
  const Repo* repo = find_repo(req.matches[1]);
  const std::string path = req.matches[2];
  if (repo) {
    for (std::size_t i = 0; i < repo->files.size(); ++i) {
      const auto& f = repo->files[i];
      if (f.path != path || f.type != "file") continue;
      if (f.status) {
        res.status = f.status;
        res.set_content(R"({"error":"Access restricted"})", "application/json");
        return;
      }
      res.set_redirect("/storage/" + std::to_string(repo - repos.data()) + "/" + std::to_string(i), 302);
      return;
    }
  }
  res.status = 404;
  res.set_content("Entry not found", "text/plain");
}

// The bytes of a made-up file: a GGUF header of version 3 with no tensors and no keys, then a pattern.
char made_up_byte(std::uint64_t at) {
  static const unsigned char header[24] = {'G', 'G', 'U', 'F', 3, 0, 0, 0};
  if (at < sizeof header) return static_cast<char>(header[at]);
  return static_cast<char>((at * 131 + at / 251) & 0xFF);
}

void storage(const httplib::Request& req, httplib::Response& res) {
  const std::size_t r = std::stoul(req.matches[1]);
  const std::size_t f = std::stoul(req.matches[2]);
  if (r >= repos.size() || f >= repos[r].files.size()) {
    res.status = 404;
    return;
  }
  const HubFile file = repos[r].files[f];
  res.set_content_provider(file.size, "application/octet-stream", [file](std::size_t offset, std::size_t, httplib::DataSink& sink) {
    if (offset > 0 && pace_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    const std::size_t n = std::min<std::size_t>(chunk, file.size - offset);
    std::string bytes(n, '\0');
    if (!file.source.empty()) {
      std::ifstream in(file.source, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      in.read(bytes.data(), static_cast<std::streamsize>(n));
    } else {
      for (std::size_t i = 0; i < n; ++i) bytes[i] = made_up_byte(offset + i);
    }
    return sink.write(bytes.data(), n);
  });
}

int usage(const std::string& problem) {
  std::cerr << "fake-hub: " << problem << "\n"
            << "usage: fake-hub [--port N] [--catalogue FILE] [--generate N] [--pace-ms N] [--chunk N] [--record FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int generated = 0;
  std::string catalogue;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string flag = argv[i];
      if (i + 1 >= argc) return usage("missing value for " + flag);
      const std::string value = argv[++i];
      if (flag == "--port") port = std::stoi(value);
      else if (flag == "--catalogue") catalogue = value;
      else if (flag == "--generate") generated = std::stoi(value);
      else if (flag == "--pace-ms") pace_ms = std::stoi(value);
      else if (flag == "--chunk") chunk = std::max<std::size_t>(1, std::stoul(value));
      else if (flag == "--record") record_path = value;
      else return usage("unknown flag " + flag);
    }
    if (!catalogue.empty()) {
      std::ifstream in(catalogue);
      if (!in) return usage("cannot read " + catalogue);
      for (const auto& entry : json::parse(in)) repos.push_back(read_repo(entry));
    }
  } catch (const std::exception& e) {
    return usage(e.what());
  }
  generate(generated);

  httplib::Server server;
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    record(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get(R"(/api/models/(.+)/tree/main)", tree);
  server.Get("/api/models", search);
  server.Get(R"(/storage/(\d+)/(\d+))", storage);
  server.Get(R"(/([^/]+/[^/]+)/resolve/main/(.+))", resolve);

  const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "fake-hub: cannot listen on port " << port << "\n";
    return 1;
  }
  // The serving threads leave the two signals to this one, which stops the server when one arrives.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread serving([&server] { server.listen_after_bind(); });
  std::cout << "http://127.0.0.1:" << bound << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  serving.join();
  return 0;
}
