/*
 * Puts a fake llama-server where the application looks for the real one, hands it a script and
 * reads back what it recorded. Installing, scripting and reading each resolve the folder of
 * local_server_path() anew, so HOME has to stay the same between those calls. A test can also
 * bypass that folder and run the fake directly on a chosen port, with the script's path passed
 * through the environment.
 */
#include "support/fake_llama.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "installer/installer.h"
#include "support/temp_home.h"

namespace kestrune::test {

namespace fs = std::filesystem;

fs::path install_fake_llama_server() {
  fs::path target = local_server_path();
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::path(KESTRUNE_FAKES_DIR) / "llama-server", target, fs::copy_options::overwrite_existing);
  return target;
}

void write_fake_llama_script(const Json& script) {
  write_text(local_server_path().parent_path() / "fake-llama.json", script.dump());
}

std::vector<Json> fake_llama_records() {
  std::vector<Json> out;
  std::string text = read_text(local_server_path().parent_path() / "fake-llama-record.jsonl");
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line without a newline still counts, and a missing file yields no entries. For
    // "{}\n\n{}" the starts are 0, 3 and 4, and the empty line at 3 is skipped.
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(Json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::vector<Json> fake_llama_records(const std::string& event) {
  std::vector<Json> out;
  for (auto& entry : fake_llama_records()) {
    if (entry.value("event", "") == event) out.push_back(std::move(entry));
  }
  return out;
}

int free_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then writes back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

Process start_own_fake_llama(int port, const fs::path& script) {
  ProcessOptions options;
  options.argv = {std::string(KESTRUNE_FAKES_DIR) + "/llama-server", "--port", std::to_string(port), "--host", "127.0.0.1"};
  options.env["KESTRUNE_FAKE_LLAMA_SCRIPT"] = script.string();
  options.stderr_mode = Stdio::Pipe;
  options.kill_on_drop = true;
  Process server = Process::spawn(options);
  // Waits for the first stderr line, so the caller gets the process only once the port accepts
  // connections.
  LineReader log(server.stderr_fd());
  auto ready = log.next();
  if (!ready || ready->find("listening") == std::string::npos) {
    throw std::runtime_error("the fake llama-server did not start: " + ready.value_or("no output"));
  }
  return server;
}

}  // namespace kestrune::test
