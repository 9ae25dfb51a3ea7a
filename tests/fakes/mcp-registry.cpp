// A stand-in for the MCP registry and npm's download counts, for the end-to-end tests.
//
//   mcp-registry <script.json> [<request-log>]
//
// Serves the script of tests/support/fake_mcp_registry.h on a free port of 127.0.0.1, writes
// "http://127.0.0.1:<port>" and a line feed to standard output once it listens, appends every request's
// target to the log file, and runs until it is ended by a signal.
#include <fstream>
#include <iostream>
#include <iterator>

#include "../support/fake_mcp_registry.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mcp-registry <script.json> [<request-log>]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kestrune::test::FakeMcpRegistry fake(kestrune::parse_strict(text), argc > 2 ? argv[2] : "");
  fake.start();
  std::cout << fake.url() << std::endl;
  fake.wait();
  return 0;
}
