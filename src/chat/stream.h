// The streamed chat: one command that asks llama-server for the assistant's answer through its
// OpenAI-compatible streaming endpoint and lets the model call the tools of MCP servers, for at most ten
// request rounds, pushing the text to the front end as "chat-stream" events as it comes (pieces that come
// while the page is behind go out joined, as one event).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/streams.h"
#include "lib/core/dispatch.h"
#include "mcp/types.h"
#include "platform/json.h"

namespace kestrune {

struct FunctionCall {
  std::string name;
  Json arguments;
};

struct ToolCall {
  std::string id;
  std::string type = "function";
  FunctionCall function;
};

struct LLMMessage {
  std::string role;
  std::string content;
  std::optional<std::vector<ToolCall>> tool_calls;

  // Reads an object (or an array of the field values in order); throws JsonError.
  static LLMMessage from_json(const Json& value);
  // The request form: keys in byte order at every depth; tool_calls left out when there are none.
  Json to_request() const;
};

std::vector<LLMMessage> read_llm_messages(const Json& value);

// One function tool offered to the model, built from an MCP tool.
Json mcp_tool_to_openai(const McpTool& tool);
std::vector<Json> mcp_tools_to_openai(const std::vector<McpTool>& tools);

// What one "data: " payload of the stream says. A payload that is not a readable chunk gives nullopt.
struct SseToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
struct SseChoice {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::vector<SseToolCallDelta> tool_calls;
  std::optional<std::string> finish_reason;
};
std::optional<std::vector<SseChoice>> parse_sse_chunk(std::string_view payload);

// The longest line of the stream read; a longer one fails the chat instead of growing memory.
inline constexpr std::size_t kSseMaxLineBytes = 16 * 1024 * 1024;

// Collects stream bytes and hands out the payloads of complete "data: " lines (the text after the first
// "data: " of a line); other lines are dropped. Bytes are kept until their line is complete, so a
// character split between two network reads is decoded whole. Each byte is looked at once.
class SseLineBuffer {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next payload (trimmed, invalid UTF-8 replaced), or nullopt until a complete line is in.
  std::optional<std::string> next_payload();
  // Whether the line still incomplete is longer than kSseMaxLineBytes.
  bool line_too_long() const { return buffer_.size() - line_start_ > kSseMaxLineBytes; }

 private:
  std::string buffer_;
  std::size_t line_start_ = 0;  // where the first line not yet handed out begins
  std::size_t scanned_ = 0;     // bytes from line_start_ on known to hold no line feed
};

// The MCP operations the chat needs; the command wires them to the MCP subsystem, tests may replace them.
// Each throws (any std::exception) with its error text.
struct ChatTools {
  std::function<std::vector<McpServerConfig>()> load_config;
  std::function<std::vector<McpTool>(const McpServerConfig&)> discover;
  std::function<Json(const McpServerConfig&, const std::string& tool, const Json& arguments)> call;
};

// The most one reply takes in from the stream over all its rounds: its text and the names and arguments of
// the tools it calls. The reply ends there, with kChatReplyCutNote after its text.
inline constexpr std::size_t kChatReplyMaxBytes = 4 * 1024 * 1024;
inline constexpr const char* kChatReplyCutNote = "\n\n[Cut off here: the reply passed 4 MiB, the most one reply may hold.]";
// The most of one tool call's arguments, and of one tool's result, kept, shown and passed to the model:
// longer arguments are not passed to the tool, a longer result is cut with a note.
inline constexpr std::size_t kChatToolTextMaxBytes = 256 * 1024;
// The most tool calls one round runs: each starts a process of its own and waits for it. The calls past it
// are not run; each is answered to the model with kChatToolCallNotRunNote as its result and goes to the page
// as one tool event with the status "skipped".
inline constexpr std::size_t kChatToolCallsPerRound = 64;
inline constexpr const char* kChatToolCallNotRunNote =
    "Not run: the model asked for more than 64 tool calls at once; only the first 64 were run.";

struct ChatRequest {
  std::string conversation_id;
  std::string model;
  std::vector<LLMMessage> messages;
  std::optional<double> temperature;
  // Sampling the user set; absent ones are left to the server (max_tokens then 4096).
  std::optional<double> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> max_tokens;
  std::vector<std::string> mcp_server_ids;
  // Stores the reply once the command ends, whatever the page does meanwhile: the answer's text, or, when
  // the command fails, what came of it followed by "[Cut off: <error>]" (nothing when nothing came). May
  // throw; empty when the reply is not kept.
  std::function<void(const std::string& text)> keep_reply;
  // Watched while the stream runs: once stopped, the request to the server is ended. For the app's
  // closing, what came is kept as a failed stream's is; for a deleted conversation nothing is kept and
  // the command answers what came, as if the reply had ended. None: only the stream itself ends it.
  const ChatStreamStop* stop = nullptr;
};

// The note that ends a reply cut off by `error`.
std::string chat_cut_off_note(const std::string& error);
// A stored reply as the model is given it again: without the note this core put at its end when the reply
// was cut off (chat_cut_off_note, kChatReplyCutNote), which is for the reader.
std::string without_cut_off_note(std::string reply);
// The answer the server gives when a request is longer than its context size.
bool is_context_overflow(long status, std::string_view body);
// What the user can do about it, said after the "Chat failed" text.
inline constexpr const char* kContextOverflowAdvice =
    "This conversation is longer than the context size the model was loaded with. Start a new conversation, "
    "or load the model with a larger Context Size on the Local Server page.";

// Runs the whole chat and answers the text of all rounds; throws CommandError with the failure's text.
std::string run_chat_stream(ServerState& server, EventSink& events, const ChatTools& tools, const ChatRequest& request);

// The MCP subsystem's operations: the stored list, a brief process per discovery and per call.
ChatTools mcp_chat_tools(McpState& mcp);

inline constexpr const char* kChatStreamEvent = "chat-stream";
// {conversation_id}: the core stored a streamed reply in its conversation.
inline constexpr const char* kChatReplySavedEvent = "chat-reply-saved";

// chat_stream
std::vector<Command> chat_stream_commands();

}  // namespace kestrune
