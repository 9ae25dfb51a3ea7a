/*
 * Plays GitHub for the installer with two local HTTP servers: one answers the latest-release query
 * and redirects downloads, the other delivers the archive. The constructor starts both and points
 * the KESTRUNE_GITHUB variables at the first, and the destructor puts the old values back. Tests
 * choose what is served with publish() or set(). The handlers run in server threads, so the
 * release, the hook and the request list are shared under mutex_ and handed out as copies.
 */
#include "support/fake_github.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/digest.h"
#include "platform/json.h"

namespace kestrune::test {

namespace {
constexpr const char* kRepositoryPath = "/ggml-org/llama.cpp";

// Keeps "not set" apart from "set but empty", so that restore_env can remove a variable that did
// not exist before.
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}
}  // namespace

std::string release_asset_name(const std::string& tag) { return "llama-" + tag + "-bin-ubuntu-x64.tar.gz"; }

std::string release_record(const std::string& tag, const std::string& digest) {
  // An asset for another platform is listed first, so a client that simply takes the first entry
  // gets the wrong one.
  Json other = {{"name", "llama-" + tag + "-bin-win-cpu-x64.zip"}, {"digest", "sha256:" + std::string(64, '0')}};
  Json asset = {{"name", release_asset_name(tag)}, {"size", 1}};
  // An empty digest becomes a JSON null, which describes a release published without a checksum.
  asset["digest"] = digest.empty() ? Json(nullptr) : Json("sha256:" + digest);
  Json record = {{"tag_name", tag}, {"name", tag}, {"assets", Json::array({other, asset})}};
  return record.dump();
}

FakeGitHub::FakeGitHub() {
  github_.server().Get(std::string("/repos") + kRepositoryPath + "/releases/latest",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         record(req);
                         auto r = release();
                         res.status = r.record_status;
                         res.set_content(r.record, "application/json");
                       });
  github_.server().Get(std::string(kRepositoryPath) + R"(/releases/download/([^/]+)/([^/]+))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         record(req);
                         res.set_redirect(assets_.url() + "/assets/" + req.matches[1].str() + "/" + req.matches[2].str(), 302);
                       });
  assets_.server().Get(R"(/assets/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    // Counts this request as active until its answer has been sent (or abandoned).
    auto active = std::shared_ptr<void>(nullptr, [this](void*) { --parallel_; });
    int now = ++parallel_;
    // Raises the maximum without a lock. When the exchange fails, seen is reloaded: with now at 2
    // and another thread having just stored 3, the loop ends and the 3 stays.
    for (int seen = max_parallel_.load(); now > seen && !max_parallel_.compare_exchange_weak(seen, now);) {
    }
    ++asset_requests_;
    std::function<void()> hook;
    {
      // The hook is copied under the lock but called outside it, because a hook that calls set()
      // would otherwise lock the same mutex twice. It runs before the release is read, so it can
      // still change what this request gets.
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
    }
    if (hook) hook();
    auto r = release();
    if (req.matches[1].str() != r.tag || req.matches[2].str() != release_asset_name(r.tag) || r.asset_status != 200) {
      res.status = r.asset_status != 200 ? r.asset_status : 404;
      res.set_content("Not Found", "text/plain");
      return;
    }
    // The body is sent after this handler has returned, so the provider shares ownership of it.
    // The provider also holds the active counter, which drops when the provider is destroyed.
    auto body = std::make_shared<std::string>(r.archive);
    std::size_t limit = r.truncate ? body->size() / 2 : body->size();
    std::size_t chunk = r.chunk_size;
    auto provide = [active, body, limit, chunk, truncate = r.truncate](size_t offset, httplib::DataSink& sink) {
      if (offset >= limit) {
        if (truncate) return false;  // closes the connection before the announced length
        sink.done();
        return true;
      }
      // Paced, so that the client sees the body arrive in several pieces.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The last piece may be shorter: a limit of 10 with chunks of 4 is sent as 4, 4 and 2.
      std::size_t n = std::min(chunk, limit - offset);
      sink.write(body->data() + offset, n);
      return true;
    };
    if (r.announce_length) {
      // The full size is announced even for a truncated release, so the client can tell that half
      // the body is missing.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      res.set_chunked_content_provider("application/octet-stream", provide);
    }
  });
  github_.start();
  assets_.start();
  // The old values have to be read before the variables are overwritten below.
  old_api_ = get_env("KESTRUNE_GITHUB_API_URL");
  old_download_ = get_env("KESTRUNE_GITHUB_URL");
  ::setenv("KESTRUNE_GITHUB_API_URL", github_.url().c_str(), 1);
  ::setenv("KESTRUNE_GITHUB_URL", github_.url().c_str(), 1);
}

FakeGitHub::~FakeGitHub() {
  // The servers stop before any member is destroyed, since their handlers use the mutex, the
  // release and the counters.
  github_.stop();
  assets_.stop();
  restore_env("KESTRUNE_GITHUB_API_URL", old_api_);
  restore_env("KESTRUNE_GITHUB_URL", old_download_);
}

void FakeGitHub::publish(const std::string& tag, const std::string& archive) {
  FakeRelease r;
  // The digest is computed from the archive itself, so the record and the download agree. A test
  // that needs a mismatch builds its own release and calls set().
  r.record = release_record(tag, sha256_hex(archive));
  r.tag = tag;
  r.archive = archive;
  set(std::move(r));
}

void FakeGitHub::set(FakeRelease release) {
  std::lock_guard<std::mutex> lock(mutex_);
  release_ = std::move(release);
}

FakeRelease FakeGitHub::release() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return release_;
}

void FakeGitHub::on_asset_request(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<std::string> FakeGitHub::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FakeGitHub::record(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(req.path + " UA=" + req.get_header_value("User-Agent"));
}

}  // namespace kestrune::test
