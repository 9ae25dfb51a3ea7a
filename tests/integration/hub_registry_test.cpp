/*
 * Runs the registry commands by name through the app's dispatcher while two local HTTP servers
 * answer as hub and storage host. Search and tree replies come from fixture fields that are read
 * when a request arrives, so a test sets the field first and calls afterwards. KESTRUNE_HF_URL
 * points the code at the local hub, and downloads move on to the storage server through a
 * redirect. The second part of the repository id picks how a download behaves. Results are checked
 * through reply texts, logged requests, recorded events and the contents of the models folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "lib/core/app.h"
#include "registry/registry.h"
#include "server/models.h"
#include "server/paths.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::LocalHttpServer;
using test::RecordingSink;
using test::ScopedEnv;
using test::TempHome;
using test::write_text;

// A stand-in for the hub and for the storage host its downloads redirect to. Every request that reaches
// either is logged as "<host> <method> <target> UA=<user agent>".
class FakeHub {
 public:
  // The logging hooks go in before start(), so even the first request is recorded.
  FakeHub() {
    log_on(hub_, "hub");
    log_on(cdn_, "cdn");
  }
  httplib::Server& hub() { return hub_.server(); }
  httplib::Server& cdn() { return cdn_.server(); }
  // The fixtures call this after adding their routes and before reading hub_url() for the
  // environment.
  void start() {
    hub_.start();
    cdn_.start();
  }
  std::string hub_url() const { return hub_.url(); }
  std::string cdn_url() const { return cdn_.url(); }
  // Hands out a copy made under the lock, because server threads may append while the test thread
  // compares.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // `host` is captured by value because the parameter is gone by the time a request arrives. The
  // captured `this` ties the hook to this object, which must outlive both servers' handling.
  void log_on(LocalHttpServer& server, std::string host) {
    server.server().set_pre_routing_handler([this, host](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back(host + " " + req.method + " " + req.target + " UA=" + req.get_header_value("User-Agent"));
      // Unhandled lets httplib go on to the registered route; Handled would end the request here
      // with no answer from it.
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  LocalHttpServer hub_;
  LocalHttpServer cdn_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Builds a body whose bytes depend on their position. i * 131 alone repeats after 256 bytes;
// adding i / 251 shifts each round, so byte 0 is 0 but byte 256 is 1, and byte 65536 is 5. A 64
// KiB chunk that was lost, doubled or written at the wrong offset therefore shows in a comparison.
std::string pattern_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return out;
}

// What a folder holds: name -> "file:<bytes>", "link:<target>" or "dir".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // A missing folder and an empty one give the same empty map, so a snapshot alone cannot tell
  // them apart.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    // Links are tested first: is_directory() and read_text() would follow the link and report its
    // target instead.
    if (e.is_symlink()) out[name] = "link:" + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) out[name] = "dir";
    else out[name] = "file:" + test::read_text(e.path());
  }
  return out;
}

// Base fixture with a fake hub for search and file listings. Members are destroyed in reverse
// order, so app_ goes before the events_ it was built with, and env_ before fake_, whose URL it
// holds.
class HubRegistry : public ::testing::Test {
 protected:
  // The handlers read the reply fields on each request, so a test can change them between calls
  // without new routes. Routes come first, then start(), then the environment variable, which
  // needs the running server's URL.
  void SetUp() override {
    fake_.hub().Get("/api/models", [this](const httplib::Request&, httplib::Response& res) {
      res.status = search_status_;
      res.set_content(search_body_, "application/json");
    });
    // The greedy group also takes the slash in an id such as "o/r", and what it matched is
    // ignored: every repository gets the same tree_body_.
    fake_.hub().Get(R"(/api/models/(.+)/tree/main)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(tree_body_, "application/json");
    });
    fake_.start();
    // Held by pointer because the URL is known only once the servers run, which is after the
    // members were constructed.
    env_ = std::make_unique<ScopedEnv>("KESTRUNE_HF_URL", fake_.hub_url());
  }
  // Both outcomes end up in the reply's text: the result as JSON when ok is true, the error
  // message when it is false.
  Reply call(const std::string& name, const Json& args) { return app_.dispatcher().call_sync(name, args); }

  TempHome home_;
  FakeHub fake_;
  std::unique_ptr<ScopedEnv> env_;
  RecordingSink events_;
  App app_{events_};
  // The defaults describe a hub that answers well and has nothing. These fields have no lock, so
  // tests change them only between calls, when no request is being answered.
  int search_status_ = 200;
  std::string search_body_ = "[]";
  std::string tree_body_ = "[]";
};

// Four items go in and three come out: the tag "GGUF" in capitals does not count as "gguf". The
// title is the part after the slash without its -GGUF or _GGUF ending, with hyphens turned into
// spaces. An empty lastModified falls back to createdAt, missing counts become 0, and an id
// without a slash serves as its own author in the description.
TEST_F(HubRegistry, SearchSendsTheQueryAndKeepsGgufItems) {
  search_body_ = R"([
    {"_id":"65f1","id":"bartowski/Llama-3.2-3B-Instruct-GGUF","modelId":"bartowski/Llama-3.2-3B-Instruct-GGUF",
     "likes":120,"trendingScore":3,"private":false,"downloads":987654,
     "tags":["gguf","text-generation","base_model:quantized:meta-llama/Llama-3.2-3B-Instruct",
             "base_model:meta-llama/Llama-3.2-3B-Instruct","license:llama3.2","en","de","endpoints_compatible"],
     "pipeline_tag":"text-generation","library_name":"gguf","createdAt":"2024-09-25T18:00:00.000Z",
     "lastModified":"2024-10-01T10:00:00.000Z","gated":null,"cardData":{"license":"llama3.2"}},
    {"id":"someone/Upper-Only","tags":["GGUF"],"downloads":5,"likes":0},
    {"id":"org/Mistral-7B-Instruct_GGUF","tags":["gguf"],"createdAt":"2024-01-02T00:00:00.000Z","lastModified":""},
    {"id":"loner-GGUF","tags":["conversational","gguf"]}
  ])";
  Reply r = call("registry_search", {{"query", "llama"}, {"offset", 30}});
  ASSERT_TRUE(r.ok) << r.text;
  // The middle dot is spelled as \xC2\xB7 in ordinary literals between the raw ones, since a raw
  // string would keep the backslashes as text. "endpoints_compatible" is not taken for a language,
  // while "en" and "de" are.
  EXPECT_EQ(r.text,
            R"([{"name":"Llama 3.2 3B Instruct","repo_id":"bartowski/Llama-3.2-3B-Instruct-GGUF",)"
            R"("description":"Based on meta-llama/Llama-3.2-3B-Instruct )" "\xC2\xB7" R"( License: llama3.2 )" "\xC2\xB7"
            R"( Languages: en, de",)"
            R"("downloads":987654,"likes":120,"tags":["gguf","text-generation",)"
            R"("base_model:quantized:meta-llama/Llama-3.2-3B-Instruct","base_model:meta-llama/Llama-3.2-3B-Instruct",)"
            R"("license:llama3.2","en","de","endpoints_compatible"],"updated":"2024-10-01T10:00:00.000Z","variants":[]},)"
            R"({"name":"Mistral 7B Instruct","repo_id":"org/Mistral-7B-Instruct_GGUF",)"
            R"("description":"GGUF quantized model from org","downloads":0,"likes":0,"tags":["gguf"],)"
            R"("updated":"2024-01-02T00:00:00.000Z","variants":[]},)"
            R"({"name":"loner","repo_id":"loner-GGUF","description":"GGUF quantized model from loner-GGUF",)"
            R"("downloads":0,"likes":0,"tags":["conversational","gguf"],"updated":"","variants":[]}])")
;

  // The edge cases of the query: an empty one sends just "gguf", but two blanks are kept and give
  // three encoded spaces before it. The & and = in the third are escaped, so they cannot add a
  // parameter of their own. 4294967295 is the largest offset a u32 holds.
  ASSERT_TRUE(call("registry_search", {{"query", ""}, {"offset", 0}}).ok);
  ASSERT_TRUE(call("registry_search", {{"query", "  "}, {"offset", 0}}).ok);
  ASSERT_TRUE(call("registry_search", {{"query", "q\xC3\xBC&x=1"}, {"offset", 4294967295u}}).ok);
  const std::string tail = "&filter=gguf&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=30&offset=";
  // The list is compared whole, so an extra or repeated request would fail too. "UA=" with nothing
  // after it means that searches send no User-Agent, unlike downloads.
  EXPECT_EQ(fake_.requests(), (std::vector<std::string>{
                                  "hub GET /api/models?search=llama%20gguf" + tail + "30 UA=",
                                  "hub GET /api/models?search=gguf" + tail + "0 UA=",
                                  "hub GET /api/models?search=%20%20%20gguf" + tail + "0 UA=",
                                  "hub GET /api/models?search=q%C3%BC%26x%3D1%20gguf" + tail + "4294967295 UA=",
                              }));
}

// A number the hub gets wrong in one item makes only that field unknown (0, as when it is missing).
TEST_F(HubRegistry, ABadNumberMakesOnlyItsFieldUnknown) {
  // Covers values outside an unsigned 64-bit count: negative, fractional, and
  // 18446744073709551616, which is one more than the maximum. The maximum itself must come through
  // unchanged, and -0.0 counts as 0.
  search_body_ = R"([
    {"id":"o/negative","tags":["gguf"],"downloads":-5,"likes":7},
    {"id":"o/fraction","tags":["gguf"],"downloads":12,"likes":1.5},
    {"id":"o/huge","tags":["gguf"],"downloads":1e30,"likes":18446744073709551616},
    {"id":"o/largest","tags":["gguf"],"downloads":18446744073709551615,"likes":-0.0}
  ])";
  Reply r = call("registry_search", {{"query", ""}, {"offset", 0}});
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::string> counts;
  // dump() gives the digits of the number as sent, so a maximum that had been rounded through a
  // double would not match.
  for (const auto& m : parse_strict(r.text)) {
    counts.push_back(m["repo_id"].get<std::string>() + " " + m["downloads"].dump() + " " + m["likes"].dump());
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"o/negative 0 7", "o/fraction 12 0", "o/huge 0 0",
                                              "o/largest 18446744073709551615 0"}));

  // A size that is no byte count drops that file, as a missing size does; the others stay.
  tree_body_ = R"([
    {"type":"file","path":"a-Q8_0.gguf","size":-1},
    {"type":"file","path":"b-Q6_K.gguf","size":1e30},
    {"type":"file","path":"c-Q4_K_M.gguf","size":2000},
    {"type":"file","path":"d-Q2_K.gguf","size":2.5},
    {"type":"file","path":"e-Q3_K_M.gguf","size":1000}
  ])";
  // Only sizes 2000 and 1000 survive, and they come back in ascending order although the listing
  // had the larger one first.
  Reply tags = call("registry_model_tags", {{"name", "o/r"}});
  EXPECT_EQ(tags.text, R"([{"filename":"e-Q3_K_M.gguf","size":1000,"quantization":"Q3_K_M"},)"
                       R"({"filename":"c-Q4_K_M.gguf","size":2000,"quantization":"Q4_K_M"}])");
}

TEST_F(HubRegistry, RepositoryIdsAreCheckedBeforeAnyRequest) {
  // Dots are fine inside a part and even at its start: "..x" passes because only a part that is
  // exactly "." or ".." is refused.
  for (const char* good : {"bartowski/Llama-3.2-3B-Instruct-GGUF", "a/b", "o.k/x_y.z", "O-1/..x"}) {
    EXPECT_TRUE(is_valid_repo_id(good)) << good;
  }
  // The explicit length 5 keeps the NUL and the "c" after it; built from the plain literal, the
  // string would end at "a/b", which is a valid id.
  const std::string bad[] = {"evil/ok?x=", "../../x", "a/..", "./b", "../b", "a/.", "a", "a/b/c", "/b", "a/", "",
                             "a b/c", "a/b#x", "a%2F/b", "a/b\n", "\xC3\xA4/b", std::string("a/b\0c", 5)};
  for (const auto& id : bad) {
    EXPECT_FALSE(is_valid_repo_id(id)) << id;
    // (An error text ends at a NUL character.)
    const std::string error = ("Invalid repository id: " + id).c_str();
    // Both commands must refuse with the same text, so neither can skip the check that the other
    // makes.
    EXPECT_EQ(call("registry_model_tags", {{"name", id}}).text, error);
    EXPECT_EQ(call("download_model", {{"repoId", id}, {"filename", "x.gguf"}}).text, error);
  }
  EXPECT_TRUE(fake_.requests().empty());
  // Either state counts as untouched, because this fixture does not create the models folder
  // itself.
  EXPECT_TRUE(!fs::exists(models_dir()) || fs::is_empty(models_dir()));
}

TEST_F(HubRegistry, SearchFailures) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  // A value of the wrong type fails the whole reply, whereas a number out of range only zeroes its
  // field. The 401 and 500 rows show that a search reports a bad status through the body that
  // failed to parse. A null error means that only the start of the message is fixed.
  const Case cases[] = {
      {200, R"([{"id":"o/a","tags":["gguf"],"downloads":null}])",
       "Failed to parse HuggingFace response: invalid type: null, expected u64"},
      {200, R"([{"id":"o/a","tags":"gguf"}])",
       "Failed to parse HuggingFace response: invalid type: string \"gguf\", expected a sequence"},
      {200, R"([{"id":"o/a","tags":["gguf"],"id":"o/b"}])", "Failed to parse HuggingFace response: duplicate field `id`"},
      {401, R"({"error":"Invalid username or password."})",
       "Failed to parse HuggingFace response: invalid type: map, expected a sequence"},
      {500, "", nullptr},
  };
  for (const auto& c : cases) {
    search_status_ = c.status;
    search_body_ = c.body;
    Reply r = call("registry_search", {{"query", "x"}, {"offset", 0}});
    EXPECT_FALSE(r.ok) << c.body;
    if (c.error) {
      EXPECT_EQ(r.text, c.error);
    } else {
      // With a start position of 0, rfind can match only at the very beginning, so a result of 0
      // means "starts with".
      EXPECT_EQ(r.text.rfind("Failed to parse HuggingFace response: ", 0), 0u) << r.text;
    }
  }

  // Arguments are checked before the search. A value outside u32 and a missing key share the
  // opening words but end in different reasons.
  Reply bad_offset = call("registry_search", {{"query", "x"}, {"offset", -1}});
  EXPECT_EQ(bad_offset.text,
            "invalid args `offset` for command `registry_search`: invalid value: integer `-1`, expected u32");
  Reply no_offset = call("registry_search", {{"query", "x"}});
  EXPECT_EQ(no_offset.text,
            "invalid args `offset` for command `registry_search`: command registry_search missing required key offset");

  // Overrides the fixture's URL until the test ends. app_ already exists and has used the other
  // URL, so this works only because the address is looked up for each call. Nothing is expected to
  // listen on port 1, so the connection is refused.
  ScopedEnv nowhere("KESTRUNE_HF_URL", "http://127.0.0.1:1");
  Reply refused = call("registry_search", {{"query", "x"}, {"offset", 0}});
  EXPECT_EQ(refused.text.rfind("Failed to fetch HuggingFace models: ", 0), 0u) << refused.text;
  Reply refused_tree = call("registry_model_tags", {{"name", "o/r"}});
  EXPECT_EQ(refused_tree.text.rfind("Failed to fetch model files: ", 0), 0u) << refused_tree.text;
}

// Two of the eight entries qualify. The others fall out for being a directory, having another
// extension, being empty, or lying in a sub-folder; "model.gguf.md" shows that ".gguf" must come
// last. The larger file is listed first here, so the expected order proves the sorting.
TEST_F(HubRegistry, ModelFilesAreGgufFilesSmallestFirst) {
  tree_body_ = R"([
    {"type":"directory","oid":"d1","size":0,"path":"Q8_0.gguf"},
    {"type":"file","oid":"a1","size":1519,"path":".gitattributes"},
    {"type":"file","oid":"a2","size":5000,"path":"README.md"},
    {"type":"file","oid":"a3","size":0,"path":"empty-Q2_K.gguf"},
    {"type":"file","oid":"a4","size":4920000000,"path":"Model-Q8_0.gguf","lfs":{"oid":"x","size":4920000000,"pointerSize":135}},
    {"type":"file","oid":"a5","size":2020000000,"path":"Model-Q4_K_M.gguf","xetHash":"abc"},
    {"type":"file","oid":"a6","size":2020000000,"path":"sub/Model-IQ4_XS.GGUF"},
    {"type":"file","oid":"a7","size":42,"path":"model.gguf.md"}
  ])";
  Reply r = call("registry_model_tags", {{"name", "bartowski/Some-Model-GGUF"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"([{"filename":"Model-Q4_K_M.gguf","size":2020000000,"quantization":"Q4_K_M"},)"
            R"({"filename":"Model-Q8_0.gguf","size":4920000000,"quantization":"Q8_0"}])")
      << "a name in a sub-folder is not offered";
  // The slash in the id stays a path separator and is not encoded as %2F.
  EXPECT_EQ(fake_.requests(), std::vector<std::string>{"hub GET /api/models/bartowski/Some-Model-GGUF/tree/main UA="});

  // A null size is an error for the whole listing, while a number such as -1 drops just its own
  // file.
  tree_body_ = R"([{"type":"file","path":"a.gguf","size":null}])";
  EXPECT_EQ(call("registry_model_tags", {{"name", "o/r"}}).text,
            "Failed to parse file listing: invalid type: null, expected u64");
  tree_body_ = R"([{"type":"file","path":"a.gguf","size":1,"size":2}])";
  EXPECT_EQ(call("registry_model_tags", {{"name", "o/r"}}).text, "Failed to parse file listing: duplicate field `size`");
  tree_body_ = R"({"error":"Repository not found"})";
  EXPECT_EQ(call("registry_model_tags", {{"name", "o/r"}}).text,
            "Failed to parse file listing: invalid type: map, expected a sequence");
}

// ---- downloads ----

class HubDownload : public HubRegistry {
 protected:
  // The hub redirects every download to the storage host, which answers by `blob_`.
  void SetUp() override {
    // Capture 2, the repository's own name, selects the behaviour. The owner and the file name do
    // not affect the answer.
    fake_.hub().Get(R"(/([^/]+)/([^/]+)/resolve/main/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.matches[2] == "missing") {
        res.status = 404;
        res.set_content("Entry not found", "text/plain");
      } else if (req.matches[2] == "gated") {
        res.status = 401;
        res.set_content(R"({"error":"Access restricted"})", "application/json");
      } else {
        // Only the repository name travels on to the storage host, which therefore answers by kind
        // whatever file was asked for.
        res.set_redirect(fake_.cdn_url() + "/blobs/" + req.matches[2].str(), 302);
      }
    });
    fake_.cdn().Get(R"(/blobs/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string kind = req.matches[1];
      if (kind == "paced" || kind == "truncated") {
        const std::size_t announced = body_.size();
        // The full length is announced in both cases, but "truncated" stops at half: 131080 of
        // 262161 bytes, sent as 65536, 65536 and 8.
        const std::size_t sent_end = kind == "truncated" ? body_.size() / 2 : body_.size();
        res.set_content_provider(announced, "application/octet-stream",
                                 [this, sent_end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= sent_end) return false;  // cut the connection short
                                   // The pause comes before the look at the folder, which gives
                                   // the client time to store the previous chunk. The first chunk
                                   // goes out at once, as nothing has been written before it.
                                   if (offset > 0) std::this_thread::sleep_for(pace_);
                                   if (offset > 0 && offset < sent_end) look_at_folder_mid_download();
                                   // The last piece is cut to what remains, so a body of 262161
                                   // bytes ends with a chunk of 17.
                                   std::size_t n = std::min(chunk_, sent_end - offset);
                                   sink.write(body_.data() + offset, n);
                                   return true;
                                 });
      } else if (kind == "silent") {
        // Half the body, then nothing more until the test lets go.
        res.set_content_provider(body_.size(), "application/octet-stream",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write(body_.data(), body_.size() / 2);
                                   // Waits at most 1500 times 10 ms, about 15 seconds, so the
                                   // server thread ends even if let_go_ is never set.
                                   for (int i = 0; i < 1500 && !let_go_; ++i) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   }
                                   return false;
                                 });
      } else if (kind == "absurd") {
        // Announces more than any disk holds.
        res.set_content_provider(std::size_t{1} << 60, "application/octet-stream",
                                 [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   // Real bytes are offered here, so a client that did not refuse
                                   // by the announced length would start writing them.
                                   return sink.write(body_.data(), chunk_);
                                 });
      } else if (kind == "unsized") {
        // A chunked reply carries no Content-Length, so the client learns the end only from
        // done().
        res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body_.size()) {
            sink.done();
            return true;
          }
          sink.write(body_.data() + offset, std::min(chunk_, body_.size() - offset));
          return true;
        });
      } else {
        // Any other name, such as "whole", gets the body in a plain reply with its length
        // announced.
        res.set_content(body_, "application/octet-stream");
      }
    });
    // The base SetUp starts the servers, so the download routes above have to be registered before
    // it runs.
    HubRegistry::SetUp();
    // Tests put files straight into this folder and list it, so it must exist from the start.
    fs::create_directories(models_dir());
  }

  // The part of `repo` after the slash chooses the server's behaviour, as in "org/truncated".
  Reply download(const std::string& repo, const std::string& filename) {
    return call("download_model", {{"repoId", repo}, {"filename", filename}});
  }
  // download_model with a clock that never moves: only the length rule and the final event report.
  std::optional<std::string> download_frozen(const std::string& repo, const std::string& filename) {
    // Calls download_model directly, because the command offers no way to pass a clock. Returns
    // nullopt on success and the error text on failure, so ASSERT_FALSE on the result means that
    // the download worked.
    HttpClient client;
    const auto frozen = std::chrono::steady_clock::now();
    try {
      download_model(client, events_, repo, filename, [frozen] { return frozen; });
      return std::nullopt;
    } catch (const CommandError& e) {
      return std::string(e.what());
    }
  }

  // What the catalogue and the folder show while a body is arriving.
  void look_at_folder_mid_download() {
    // Runs on a server thread between two chunks. The lists are gathered first and the lock is
    // held just for the move; each look replaces the one before, so a test sees the last.
    std::vector<std::string> listed;
    for (const auto& m : list_local_models()) listed.push_back(m.name);
    std::vector<std::string> present;
    for (const auto& e : fs::directory_iterator(models_dir())) present.push_back(e.path().filename().string());
    std::lock_guard lock(mid_mutex_);
    listed_mid_download_ = std::move(listed);
    present_mid_download_ = std::move(present);
  }

  // Guards the two lists below, which a server thread writes and the test thread reads.
  std::mutex mid_mutex_;
  std::vector<std::string> listed_mid_download_;
  std::vector<std::string> present_mid_download_;
  // 262161 bytes: four full chunks of 65536 and a fifth of 17, so the end of the body does not
  // fall on a chunk boundary.
  std::string body_ = pattern_bytes(256 * 1024 + 17);
  std::size_t chunk_ = 64 * 1024;
  std::chrono::milliseconds pace_{0};
  // Atomic because the test thread sets it while a server thread is polling it.
  std::atomic<bool> let_go_{false};
};

// The space and the plus in the name must reach the hub as %20 and %2B, yet the file on disk keeps
// the name as given.
TEST_F(HubDownload, FollowsTheRedirectWritesTheBodyAndReportsProgress) {
  pace_ = std::chrono::milliseconds(250);
  const std::string name = "Model Q4_K_M+1.gguf";
  Reply r = download("org/paced", name);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");

  // Both hops carry the User-Agent, so it must be sent again after the redirect.
  EXPECT_EQ(fake_.requests(), (std::vector<std::string>{
                                  "hub GET /org/paced/resolve/main/Model%20Q4_K_M%2B1.gguf UA=Kestrune-LLM/0.1.0",
                                  "cdn GET /blobs/paced UA=Kestrune-LLM/0.1.0",
                              }));
  // Comparing the whole folder also proves that the temporary file is gone.
  EXPECT_EQ(snapshot(models_dir()), (std::map<std::string, std::string>{{name, "file:" + body_}}));
  {
    // While it arrived, the body lay in one hidden file that the catalogue did not list.
    std::lock_guard lock(mid_mutex_);
    EXPECT_TRUE(listed_mid_download_.empty());
    // ASSERT rather than EXPECT, because the next checks read element 0.
    ASSERT_EQ(present_mid_download_.size(), 1u);
    EXPECT_EQ(present_mid_download_[0].front(), '.');
    EXPECT_FALSE(has_gguf_extension(present_mid_download_[0])) << present_mid_download_[0];
  }

  // Five chunks 250 ms apart: the clock reports some of them, the last one reaches the length, then "complete".
  const std::string total = std::to_string(body_.size());
  auto events = events_.lines();
  // Three is the least that shows a report driven by the clock: one of those, the one at full
  // length, and "complete". Six is one for each of the five chunks plus the final event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_LE(events.size(), 6u);
  EXPECT_EQ(events.back(), R"(pull-progress {"status":"complete","digest":"","total":)" + total + R"(,"completed":)" +
                               total + "}");
  // Reaching the full length is still reported as "downloading"; "complete" is an event of its own
  // after it.
  EXPECT_EQ(events[events.size() - 2], R"(pull-progress {"status":"downloading Model Q4_K_M+1.gguf","digest":"",)"
                                       R"("total":)" + total + R"(,"completed":)" + total + "}");
  std::uint64_t previous = 0;
  // Leaves out the last event, since "complete" repeats the total and would break the strictly
  // rising order checked here.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    // A recorded line is the event name, a space and the payload. Cutting at the first space is
    // enough, as later ones belong to the status text.
    Json payload = parse_strict(events[i].substr(events[i].find(' ') + 1));
    EXPECT_EQ(payload["status"], "downloading " + name);
    EXPECT_EQ(payload["total"], body_.size());
    EXPECT_GT(payload["completed"].get<std::uint64_t>(), previous);
    previous = payload["completed"].get<std::uint64_t>();
  }
}

TEST_F(HubDownload, EventsWithoutTheClock) {
  // A body in one piece: one report at the length, then "complete".
  ASSERT_FALSE(download_frozen("org/whole", "one.gguf"));
  const std::string total = std::to_string(body_.size());
  EXPECT_EQ(events_.lines(),
            (std::vector<std::string>{
                R"(pull-progress {"status":"downloading one.gguf","digest":"","total":)" + total + R"(,"completed":)" +
                    total + "}",
                R"(pull-progress {"status":"complete","digest":"","total":)" + total + R"(,"completed":)" + total + "}",
            }));

  // No announced length: nothing reaches it, and the final event claims no bytes.
  ASSERT_FALSE(download_frozen("org/unsized", "unsized.gguf"));
  auto events = events_.lines();
  // events_ keeps growing through the test: two lines from the first download and one from this,
  // which is why index 2 is the new one.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], R"(pull-progress {"status":"complete","digest":"","total":0,"completed":0})");
  EXPECT_EQ(test::read_text(models_dir() / "unsized.gguf"), body_);

  // An empty body with its length announced: no chunk, only the final event.
  body_.clear();
  // No chunk means that no report at the length is triggered either, even though 0 of 0 bytes is
  // already complete.
  ASSERT_FALSE(download_frozen("org/whole", "empty.gguf"));
  EXPECT_EQ(events_.lines().back(), R"(pull-progress {"status":"complete","digest":"","total":0,"completed":0})");
  EXPECT_EQ(snapshot(models_dir()).at("empty.gguf"), "file:");
}

TEST_F(HubDownload, FailuresLeaveTheFolderAsItWas) {
  // An earlier copy of the same name, a link and a folder named like a model.
  write_text(models_dir() / "same.gguf", "old complete copy");
  // The target lies outside the models folder, so a write through the link would not show in the
  // snapshots and needs its own check below.
  write_text(home_.path() / "target.gguf", "link target");
  fs::create_symlink(home_.path() / "target.gguf", models_dir() / "linked.gguf");
  fs::create_directories(models_dir() / "folder.gguf");
  // A link is recorded by its target path, so replacing it with a regular file would change the
  // snapshot even if the bytes were equal.
  const auto before = snapshot(models_dir());

  struct Case {
    std::string repo;
    std::string filename;
    std::string error;  // exact, or a prefix ending in " "
  };
  // With this body the text reads 131080 of the 262161 bytes announced.
  const std::string cut = "Download error: the connection closed after " + std::to_string(body_.size() / 2) +
                          " of the " + std::to_string(body_.size()) + " bytes announced";
  // The last case announces 2^60 bytes; divided by 2^40 that is the 1048576.0 TB in the message.
  // Its text stops before the free space, which differs from machine to machine.
  const Case cases[] = {
      {"org/missing", "same.gguf", "Download failed with status: 404 Not Found"},
      {"org/gated", "same.gguf", "Download failed with status: 401 Unauthorized"},
      {"org/truncated", "same.gguf", cut},
      {"org/truncated", "linked.gguf", cut},
      // Refused before the first byte is written.
      {"org/absurd", "same.gguf", "Not enough free space in " + models_dir().string() + ": the file needs 1048576.0 TB and "},
  };
  for (const auto& c : cases) {
    Reply r = download(c.repo, c.filename);
    EXPECT_FALSE(r.ok) << c.repo;
    const std::string expected = c.error;
    // A trailing space marks an expected text that is only the beginning of the message.
    if (expected.back() == ' ') {
      EXPECT_EQ(r.text.rfind(expected, 0), 0u) << r.text;
    } else {
      EXPECT_EQ(r.text, expected);
    }
    // Compared after each case, so a leftover file is blamed on the download that made it.
    EXPECT_EQ(snapshot(models_dir()), before) << c.repo << " " << c.filename;
  }
  EXPECT_EQ(test::read_text(home_.path() / "target.gguf"), "link target");
  // No event ever claimed the whole announced length of the cut body.
  for (const auto& e : events_.lines()) {
    EXPECT_EQ(e.find(R"("status":"complete")"), std::string::npos) << e;
    EXPECT_EQ(e.find(R"("completed":)" + std::to_string(body_.size())), std::string::npos) << e;
  }

  // The whole body arrived, but a folder holds the final name: the copy is dropped, the folder stays.
  Reply r = download("org/whole", "folder.gguf");
  // 21 is EISDIR on Linux: a regular file cannot take the name of an existing directory.
  EXPECT_EQ(r.text, "Failed to create file: Is a directory (os error 21)");
  EXPECT_EQ(snapshot(models_dir()), before);
  // "complete" must not be sent before the file has its final name, even when all bytes are in.
  EXPECT_EQ(events_.lines().back().find(R"("status":"complete")"), std::string::npos);
}

TEST_F(HubDownload, AHubThatGoesSilentFailsTheDownload) {
  // One second is far below the 15 seconds the server may stay silent, so it is the client that
  // gives up first.
  ScopedEnv stall("KESTRUNE_DOWNLOAD_STALL_SECONDS", "1");
  const auto before = snapshot(models_dir());
  Reply r = download("org/silent", "quiet.gguf");
  // Ends the server's wait at its next 10 ms step; otherwise its thread could hold up the
  // fixture's teardown.
  let_go_ = true;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Download error: no data arrived for 1 seconds");
  EXPECT_EQ(snapshot(models_dir()), before);
}

TEST_F(HubDownload, ReplacesAnExistingModelWhole) {
  write_text(models_dir() / "same.gguf", "old complete copy");
  write_text(home_.path() / "target.gguf", "link target");
  fs::create_symlink(home_.path() / "target.gguf", models_dir() / "linked.gguf");
  // A reader that has the old copy open (as a running server would) keeps seeing it whole.
  int reader = ::open((models_dir() / "same.gguf").c_str(), O_RDONLY | O_CLOEXEC);
  // The descriptor stays tied to the old file's inode. Renaming a new file over the name leaves
  // that inode alone, while truncating and rewriting it in place would change what this reader
  // sees.
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(download("org/whole", "same.gguf").ok);
  ASSERT_TRUE(download("org/whole", "linked.gguf").ok);

  char buffer[64] = {};
  ssize_t n = ::pread(reader, buffer, sizeof buffer, 0);
  ::close(reader);
  // pread returns -1 on failure; treating that as length 0 makes the comparison fail instead of
  // converting it to a huge size.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "old complete copy");
  // "linked.gguf" is now a regular file: the link itself was replaced.
  EXPECT_EQ(snapshot(models_dir()),
            (std::map<std::string, std::string>{{"same.gguf", "file:" + body_}, {"linked.gguf", "file:" + body_}}));
  EXPECT_EQ(test::read_text(home_.path() / "target.gguf"), "link target") << "never written through the link";
}

TEST_F(HubDownload, RefusesNamesThatAreNotPlainFileNames) {
  // Removes what the fixture created, so the check after the loop can tell whether a refused name
  // made the folder come back.
  fs::remove_all(home_.data_dir());
  // The length 8 keeps the NUL and the "y" behind it, which the plain literal would lose.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../x.gguf"),
                                 std::string("sub/x.gguf"), std::string("x.gguf\0y", 8)}) {
    Reply r = download("org/whole", bad);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("plain file name"), std::string::npos) << r.text;
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(fs::exists(home_.data_dir()));
  EXPECT_TRUE(events_.lines().empty());

  // The models folder is created when missing; a file in its place is reported.
  write_text(home_.path() / ".kestrune", "not a folder");
  Reply r = download("org/whole", "x.gguf");
  EXPECT_EQ(r.text.rfind("Failed to create models directory: ", 0), 0u) << r.text;
  // With the blocking file gone, the next download has to create the missing folders by itself.
  fs::remove(home_.path() / ".kestrune");
  ASSERT_TRUE(download("org/whole", "x.gguf").ok);
  EXPECT_EQ(test::read_text(models_dir() / "x.gguf"), body_);

  ScopedEnv nowhere("KESTRUNE_HF_URL", "http://127.0.0.1:1");
  Reply refused = download("org/whole", "y.gguf");
  // A connection that fails gives "Download failed: ", while an HTTP status gives "Download failed
  // with status: ".
  EXPECT_EQ(refused.text.rfind("Download failed: ", 0), 0u) << refused.text;
}

TEST_F(HubDownload, TheListingOffersExactlyTheNamesADownloadTakes) {
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  auto too_long = [](std::size_t bytes) {
    return "Invalid model file name: it is " + std::to_string(bytes) +
           " bytes long, and a file name may be at most 255 bytes";
  };
  // One table drives both the listing and the downloads, so the two cannot be tested against
  // different rules.
  struct Case {
    std::string name;
    std::string refusal;  // empty: offered and downloaded; "plain": the plain-file-name refusal; else exact
  };
  // The limit counts bytes, not letters: 125 two-byte letters plus the 5 bytes of ".gguf" make 255
  // and pass, 126 make 257 and fail. "a/" with 300 letters breaks both rules and must get the
  // plain-name refusal, so that check comes first. Names of 255 bytes must also download, which
  // leaves no room for a temporary name made by adding to them.
  const Case cases[] = {
      {"Model-Q4_K_M.gguf", ""},
      {std::string(250, 'a') + ".gguf", ""},  // 255 bytes
      {std::string(251, 'a') + ".gguf", too_long(256)},
      {repeat(e_acute, 125) + ".gguf", ""},  // 125 letters, 255 bytes
      {repeat(e_acute, 126) + ".gguf", too_long(257)},
      {std::string(2000, 'b') + ".gguf", too_long(2005)},
      {"sub/Model-Q4_K_M.gguf", "plain"},
      {"../Model-Q4_K_M.gguf", "plain"},
      {"a/" + std::string(300, 'c') + ".gguf", "plain"},
      {std::string("x\0y.gguf", 8), "plain"},
  };
  Json tree = Json::array();
  // Each entry has a valid non-zero size, so only its name can keep it out of the listing.
  for (const auto& c : cases) tree.push_back({{"type", "file"}, {"path", c.name}, {"size", 1000}});
  tree_body_ = tree.dump();
  Reply listing = call("registry_model_tags", {{"name", "org/whole"}});
  ASSERT_TRUE(listing.ok) << listing.text;
  std::set<std::string> offered;
  for (const auto& v : Json::parse(listing.text)) offered.insert(v.at("filename").get<std::string>());

  for (const auto& c : cases) {
    // Shortens names of up to 2005 bytes for failure messages; 40 is even, so it does not split a
    // two-byte letter.
    const std::string shown = c.name.substr(0, 40) + " (" + std::to_string(c.name.size()) + " bytes)";
    EXPECT_EQ(offered.count(c.name), c.refusal.empty() ? 1u : 0u) << shown;
    // Accepted names have already logged requests, so a refusal is checked against the count just
    // before it.
    const std::size_t requests_before = fake_.requests().size();
    Reply r = download("org/whole", c.name);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok) << shown << ": " << r.text;
      EXPECT_EQ(test::read_text(models_dir() / c.name), body_) << shown;
      continue;
    }
    EXPECT_FALSE(r.ok) << shown;
    if (c.refusal == "plain") {
      // The message quotes the name between these two parts, so they are checked separately. The
      // space after "name" also sets it apart from the length refusal, which has a colon there.
      EXPECT_EQ(r.text.rfind("Invalid model file name ", 0), 0u) << r.text;
      EXPECT_NE(r.text.find(": a plain file name in the models folder is needed"), std::string::npos) << r.text;
    } else {
      EXPECT_EQ(r.text, c.refusal);
    }
    EXPECT_EQ(fake_.requests().size(), requests_before) << shown << ": refused before any request";
  }
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(models_dir())) files.insert(entry.path().filename().string());
  // Also catches temporary files left behind by any of the downloads above.
  EXPECT_EQ(files, offered) << "what was offered is what arrived, and nothing else";
}

}  // namespace
}  // namespace kestrune
