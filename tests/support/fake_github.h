// A stand-in for GitHub on 127.0.0.1: the llama.cpp latest-release record on the API address, the release
// download address answering with a redirect to a second server (another port) that serves the asset in
// paced chunks. While it lives, KESTRUNE_GITHUB_API_URL and KESTRUNE_GITHUB_URL point at it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace kestrune::test {

// "llama-<tag>-bin-ubuntu-x64.tar.gz"
std::string release_asset_name(const std::string& tag);

// A release record as GitHub writes it, listing the asset with its digest "sha256:<hex>" (none when
// `digest` is empty).
std::string release_record(const std::string& tag, const std::string& digest);

// What the fake serves. Change it before the client asks.
struct FakeRelease {
  int record_status = 200;
  std::string record;          // the body of the latest-release answer
  std::string tag;             // the only tag whose asset is served
  std::string archive;         // the asset's bytes
  int asset_status = 200;
  bool announce_length = true;  // Content-Length, or chunked transfer without a length
  bool truncate = false;        // announce the full length, send half, close
  std::size_t chunk_size = 16 * 1024;
};

class FakeGitHub {
 public:
  FakeGitHub();
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  // Serves `tag` with this archive and its correct digest.
  void publish(const std::string& tag, const std::string& archive);
  void set(FakeRelease release);
  FakeRelease release() const;

  // Called on the server thread when an asset request arrives, before any byte is sent.
  void on_asset_request(std::function<void()> hook);

  // What arrived: "<path> UA=<user agent>" per request, in order, on both servers.
  std::vector<std::string> requests() const;
  int asset_requests() const { return asset_requests_.load(); }
  int max_parallel_asset_requests() const { return max_parallel_.load(); }

 private:
  void record(const httplib::Request& req);

  mutable std::mutex mutex_;
  FakeRelease release_;
  std::function<void()> hook_;
  std::vector<std::string> requests_;
  std::atomic<int> asset_requests_{0};
  std::atomic<int> parallel_{0};
  std::atomic<int> max_parallel_{0};
  LocalHttpServer github_;
  LocalHttpServer assets_;
  std::optional<std::string> old_api_;
  std::optional<std::string> old_download_;
};

}  // namespace kestrune::test
