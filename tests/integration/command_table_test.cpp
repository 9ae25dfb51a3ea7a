/*
 * Builds a complete App and questions its command table from outside, through the dispatcher. One
 * test compares the registered names and modes with a written-out list; the other sends commands
 * with arguments left out and compares the whole error text. The second test depends on arguments
 * being read before a command does its work, since its calls are meant to end at a missing key. A
 * command that is added, renamed or given its arguments in another order has to be changed in
 * these tables too.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/core/app.h"
#include "support/temp_home.h"

namespace kestrune {
namespace {

// The commands the application registers and how each runs. A command that waits on the network or on
// another process must never block the main loop; the short ones answer at once, in call order.
TEST(CommandTable, EveryCommandRunsInItsMode) {
  // Locals are destroyed in reverse order, so the App goes first and the sink and home directory
  // are still there while it shuts down.
  test::TempHome home;
  NullEventSink events;
  App app(events);

  // Kept in byte order of the names, because the list is compared with names() element by element
  // at the end. So server_load_model stands before server_loaded_model: '_' sorts below 'e'.
  const std::vector<std::pair<std::string, Mode>> expected = {
      {"add_mcp_server", Mode::AtOnce},
      {"call_mcp_tool", Mode::Async},
      {"chat_stream", Mode::Async},
      {"create_conversation", Mode::Async},
      {"delete_conversation", Mode::Async},
      {"delete_local_model", Mode::AtOnce},
      {"detect_cli_tools", Mode::AtOnce},
      {"download_model", Mode::Async},
      {"get_llm_memory", Mode::AtOnce},
      {"get_messages", Mode::Async},
      {"get_models_dir", Mode::AtOnce},
      {"get_process_stats", Mode::AtOnce},
      {"get_system_memory", Mode::AtOnce},
      {"install_and_start_mcp_server", Mode::Async},
      {"list_conversations", Mode::Async},
      {"list_local_models", Mode::Async},
      {"list_mcp_servers", Mode::AtOnce},
      {"mcp_registry_browse", Mode::Async},
      {"mcp_registry_search", Mode::Async},
      {"registry_model_tags", Mode::Async},
      {"registry_search", Mode::Async},
      {"remove_mcp_server", Mode::AtOnce},
      {"save_message", Mode::Async},
      {"server_complete", Mode::Async},
      {"server_get_config", Mode::AtOnce},
      {"server_get_endpoint", Mode::AtOnce},
      {"server_get_logs", Mode::AtOnce},
      {"server_health", Mode::Async},
      {"server_install", Mode::Async},
      {"server_install_status", Mode::Async},
      {"server_load_model", Mode::Async},
      {"server_loaded_model", Mode::Async},
      {"server_metrics", Mode::Async},
      {"server_restart", Mode::Async},
      {"server_set_config", Mode::AtOnce},
      {"server_start", Mode::Async},
      {"server_stop", Mode::Async},
      {"server_unload_model", Mode::Async},
      {"setup_aider", Mode::AtOnce},
      {"setup_continue", Mode::AtOnce},
      {"setup_opencode", Mode::AtOnce},
      {"start_mcp_server", Mode::Async},
      {"stop_mcp_server", Mode::Async},
      {"test_openai_chat", Mode::Async},
      {"test_openai_models", Mode::Async},
      {"update_conversation_title", Mode::Async},
      {"update_mcp_server", Mode::AtOnce},
  };

  std::vector<std::string> names;
  for (const auto& [name, mode] : expected) {
    names.push_back(name);
    // An assertion rather than an expectation: the test stops at an unregistered name before
    // asking for its mode.
    ASSERT_TRUE(app.dispatcher().has(name)) << name;
    // Both sides are reduced to "is it Async", so a failure prints two booleans along with the
    // command's name.
    EXPECT_EQ(app.dispatcher().mode(name) == Mode::Async, mode == Mode::Async) << name;
  }
  // The loop proves only that the expected commands exist; this comparison also fails on a
  // registered command that the list lacks.
  EXPECT_EQ(app.dispatcher().names(), names);
}

// With several arguments missing or mistyped, the first in the command's own argument order is named.
TEST(CommandTable, TheFirstFaultyArgumentIsReported) {
  test::TempHome home;
  NullEventSink events;
  App app(events);

  struct Case {
    const char* command;
    const char* key;
  };
  // Each key is the argument its command must report when it is given an empty object, which is
  // the first required one. An optional argument read earlier would not show up here.
  const Case cases[] = {
      {"server_set_config", "config"},
      {"server_load_model", "name"},
      {"test_openai_chat", "model"},
      {"server_complete", "messages"},
      {"delete_local_model", "name"},
      {"registry_search", "query"},
      {"registry_model_tags", "name"},
      {"download_model", "repoId"},
      {"add_mcp_server", "name"},
      {"update_mcp_server", "id"},
      {"remove_mcp_server", "id"},
      {"start_mcp_server", "id"},
      {"stop_mcp_server", "id"},
      {"call_mcp_tool", "id"},
      {"install_and_start_mcp_server", "name"},
      {"mcp_registry_search", "query"},
      {"mcp_registry_browse", "cursor"},
      {"create_conversation", "model"},
      {"delete_conversation", "id"},
      {"update_conversation_title", "id"},
      {"get_messages", "conversationId"},
      {"save_message", "conversationId"},
      {"chat_stream", "conversationId"},
      {"setup_aider", "request"},
      {"setup_continue", "request"},
      {"setup_opencode", "request"},
  };
  for (const auto& c : cases) {
    // call_sync hands back the reply for either mode, so at-once and async commands can share one
    // loop.
    Reply r = app.dispatcher().call_sync(c.command, Json::object());
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.text, std::string("invalid args `") + c.key + "` for command `" + c.command + "`: command " + c.command +
                          " missing required key " + c.key);
  }

  // Every argument but the last present: the last is named.
  const std::pair<const char*, const char*> last_missing[] = {
      {"update_mcp_server", R"({"id":"x","name":"n","command":"c","args":[],"env":{}})"},
      {"chat_stream", R"({"conversationId":"c","model":"m","messages":[],"temperature":null,"numCtx":null})"},
      {"save_message", R"({"conversationId":"c","role":"user"})"},
      {"install_and_start_mcp_server", R"({"name":"n","command":"c","args":[]})"},
      {"call_mcp_tool", R"({"id":"x","toolName":"t"})"},
      {"mcp_registry_search", R"({"query":""})"},
  };
  // Paired with last_missing by index, and the loop takes its bound from that array, so both need
  // the same length and order. For chat_stream, index 1, the nulls for temperature and numCtx must
  // be accepted before mcpServerIds is found missing; for mcp_registry_search, index 5, the empty
  // query counts as present.
  const char* last_key[] = {"enabled", "mcpServerIds", "content", "env", "arguments", "transportFilter"};
  for (std::size_t i = 0; i < std::size(last_missing); ++i) {
    const auto& [command, args] = last_missing[i];
    Reply r = app.dispatcher().call_sync(command, parse_strict(args));
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.text, std::string("invalid args `") + last_key[i] + "` for command `" + command + "`: command " +
                          command + " missing required key " + last_key[i]);
  }
}

}  // namespace
}  // namespace kestrune
