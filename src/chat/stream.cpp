#include "chat/stream.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "chat/store.h"
#include "mcp/client.h"
#include "mcp/state.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "server/state.h"

namespace kestrune {

// ---------------------------------------------------------------------------------------------------------
// Records of the request

namespace {

[[noreturn]] void missing_field(const char* name) { throw JsonError(std::string("missing field `") + name + "`"); }

// Reads a record given as an object or as an array of its field values in order. `fields` names them;
// the first `required` of them must be present.
template <typename Fn>
void read_record(const Json& value, const char* type, std::initializer_list<const char*> fields, std::size_t required,
                 Fn&& field) {
  if (value.is_object()) {
    std::size_t i = 0;
    for (const char* name : fields) {
      auto it = value.find(name);
      if (it != value.end()) field(i, *it);
      else if (i < required) missing_field(name);
      ++i;
    }
    return;
  }
  if (value.is_array()) {
    if (value.size() < required || value.size() > fields.size()) {
      throw JsonError("invalid length " + std::to_string(value.size()) + ", expected " + type);
    }
    for (std::size_t i = 0; i < value.size(); ++i) field(i, value[i]);
    return;
  }
  throw_type_error(value, std::string(type));
}

FunctionCall read_function_call(const Json& value) {
  FunctionCall call;
  read_record(value, "struct FunctionCall", {"name", "arguments"}, 2, [&](std::size_t i, const Json& v) {
    if (i == 0) call.name = read_text(v);
    else call.arguments = v;
  });
  return call;
}

ToolCall read_tool_call(const Json& value) {
  ToolCall call;
  bool has_function = false;
  read_record(value, "struct ToolCall", {"id", "type", "function"}, 0, [&](std::size_t i, const Json& v) {
    if (i == 0) call.id = read_text(v);
    else if (i == 1) call.type = read_text(v);
    else {
      call.function = read_function_call(v);
      has_function = true;
    }
  });
  if (!has_function) missing_field("function");
  return call;
}

Json tool_call_request(const ToolCall& call) {
  return Json{{"function", Json{{"arguments", call.function.arguments}, {"name", call.function.name}}},
              {"id", call.id},
              {"type", call.type}};
}

}  // namespace

LLMMessage LLMMessage::from_json(const Json& value) {
  LLMMessage message;
  read_record(value, "struct LLMMessage", {"role", "content", "tool_calls"}, 2, [&](std::size_t i, const Json& v) {
    if (i == 0) {
      message.role = read_text(v);
    } else if (i == 1) {
      message.content = read_text(v);
    } else if (!v.is_null()) {
      if (!v.is_array()) throw_type_error(v, "a sequence");
      std::vector<ToolCall> calls;
      for (const auto& item : v) calls.push_back(read_tool_call(item));
      message.tool_calls = std::move(calls);
    }
  });
  return message;
}

Json LLMMessage::to_request() const {
  Json out = Json{{"content", content}, {"role", role}};
  if (tool_calls) {
    Json calls = Json::array();
    for (const auto& call : *tool_calls) calls.push_back(tool_call_request(call));
    out["tool_calls"] = std::move(calls);
  }
  return out;
}

std::vector<LLMMessage> read_llm_messages(const Json& value) {
  if (!value.is_array()) throw_type_error(value, "a sequence");
  std::vector<LLMMessage> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(LLMMessage::from_json(item));
  return out;
}

Json mcp_tool_to_openai(const McpTool& tool) {
  Json parameters = tool.input_schema ? *tool.input_schema : Json{{"properties", Json::object()}, {"type", "object"}};
  return Json{{"function", Json{{"description", tool.description}, {"name", tool.name}, {"parameters", parameters}}},
              {"type", "function"}};
}

std::vector<Json> mcp_tools_to_openai(const std::vector<McpTool>& tools) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) out.push_back(mcp_tool_to_openai(tool));
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Reading the stream

namespace {

// Optional field: absent or null gives nullopt.
const Json* field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optional_text(const Json& object, const char* name) {
  const Json* v = field(object, name);
  return v ? std::optional<std::string>(read_text(*v)) : std::nullopt;
}

void require_object(const Json& value, const char* type) {
  if (!value.is_object()) throw_type_error(value, type);
}

SseToolCallDelta read_tool_call_delta(const Json& value) {
  require_object(value, "struct SSEToolCall");
  SseToolCallDelta out;
  if (auto it = value.find("index"); it != value.end()) out.index = read_u64(*it);  // null is unreadable
  out.id = optional_text(value, "id");
  optional_text(value, "type");
  if (const Json* fn = field(value, "function")) {
    require_object(*fn, "struct SSEFunctionCall");
    out.name = optional_text(*fn, "name");
    out.arguments = optional_text(*fn, "arguments");
  }
  return out;
}

SseChoice read_choice(const Json& value) {
  require_object(value, "struct SSEChoice");
  SseChoice out;
  if (const Json* delta = field(value, "delta")) {
    require_object(*delta, "struct SSEDelta");
    out.content = optional_text(*delta, "content");
    out.reasoning_content = optional_text(*delta, "reasoning_content");
    if (const Json* calls = field(*delta, "tool_calls")) {
      if (!calls->is_array()) throw_type_error(*calls, "a sequence");
      for (const auto& call : *calls) out.tool_calls.push_back(read_tool_call_delta(call));
    }
  }
  out.finish_reason = optional_text(value, "finish_reason");
  return out;
}

}  // namespace

std::optional<std::vector<SseChoice>> parse_sse_chunk(std::string_view payload) {
  try {
    Json chunk = parse_strict(payload);
    require_object(chunk, "struct SSEChunk");
    if (const Json* usage = field(chunk, "usage")) {
      require_object(*usage, "struct SSEUsage");
      if (const Json* v = field(*usage, "completion_tokens")) read_u64(*v);
      if (const Json* v = field(*usage, "total_tokens")) read_u64(*v);
    }
    std::vector<SseChoice> choices;
    if (auto it = chunk.find("choices"); it != chunk.end()) {
      if (!it->is_array()) throw_type_error(*it, "a sequence");  // null included
      for (const auto& choice : *it) choices.push_back(read_choice(choice));
    }
    return choices;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::optional<std::string> SseLineBuffer::next_payload() {
  static constexpr std::string_view kData = "data: ";
  for (;;) {
    auto nl = buffer_.find('\n', line_start_ + scanned_);
    if (nl == std::string::npos) {
      scanned_ = buffer_.size() - line_start_;
      // Drop what has been handed out once it is the larger part, so that the buffer stays small without
      // moving the rest for every line.
      if (line_start_ > 0 && line_start_ >= buffer_.size() - line_start_) {
        buffer_.erase(0, line_start_);
        line_start_ = 0;
      }
      return std::nullopt;
    }
    std::string_view line(buffer_.data() + line_start_, nl - line_start_);
    line_start_ = nl + 1;
    scanned_ = 0;
    auto data = line.find(kData);
    if (data == std::string_view::npos) continue;
    return utf8_lossy(trim_ascii_space(line.substr(data + kData.size())));
  }
}

// ---------------------------------------------------------------------------------------------------------
// The rounds

namespace {

using Clock = std::chrono::steady_clock;

struct PendingToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  bool arguments_too_long = false;
};

struct RoundResult {
  std::string text;
  std::vector<ToolCall> calls;
  // Per call: its arguments passed kChatToolTextMaxBytes (the call then holds an empty object).
  std::vector<bool> arguments_too_long;
};

// The reply so far over all rounds, and what the stream may still bring into it.
struct ReplySoFar {
  std::string text;
  std::size_t left = kChatReplyMaxBytes;
  bool over_limit = false;

  // Takes `n` bytes of the allowance; false (and the reply is over its limit) when fewer are left.
  bool spend(std::size_t n) {
    if (n > left) {
      left = 0;
      over_limit = true;
      return false;
    }
    left -= n;
    return true;
  }
  // The part of `piece` the allowance still takes, ending on a character boundary.
  std::string_view take(std::string_view piece) {
    const std::size_t had = left;
    if (spend(piece.size())) return piece;
    return utf8_prefix(piece, had);
  }
};

void trace(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

OJson stream_event(const std::string& conversation_id, const std::string& content, bool done,
                   std::optional<double> tokens_per_second) {
  OJson event = OJson::object();
  event["conversation_id"] = conversation_id;
  event["content"] = content;
  event["done"] = done;
  event["tokens_per_second"] = tokens_per_second ? OJson(*tokens_per_second) : OJson(nullptr);
  return event;
}

// How many events the page may have not taken in yet for a text piece to go out at once.
constexpr std::size_t kEventBacklogForChatText = 1;

// The road of one command's events to the page. A text piece goes out at once while the page keeps up;
// pieces that come while it is behind (more than kEventBacklogForChatText events not yet taken in) wait and
// go out joined, as one text event, as soon as it has caught up: a fast stream then costs the page a few
// events per frame instead of one per piece. Every other event sends the waiting text first, and whatever
// still waits is sent when the command ends, so the page gets the same text in the same order.
class StreamEvents {
 public:
  StreamEvents(EventSink& sink, const std::string& conversation_id) : sink_(sink), conversation_id_(conversation_id) {}
  StreamEvents(const StreamEvents&) = delete;
  StreamEvents& operator=(const StreamEvents&) = delete;
  ~StreamEvents() {
    {
      std::lock_guard lock(mutex_);
      send_text_locked();
      stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  const std::string& conversation_id() const { return conversation_id_; }

  void text(std::string_view piece) {
    std::lock_guard lock(mutex_);
    waiting_ += piece;
    if (sink_.backlog() <= kEventBacklogForChatText) {
      send_text_locked();
    } else if (!watcher_.joinable()) {
      // Text now waits for the page, which may take it in before the stream sends more. Without a thread
      // to watch for that, it goes out at once, as it would on a page that keeps up.
      try {
        watcher_ = std::thread([this] { watch(); });
      } catch (const std::system_error&) {
        send_text_locked();
      }
    } else {
      wake_.notify_all();
    }
  }

  // An end or tool event, after the text that waits.
  void send(const OJson& event) {
    std::lock_guard lock(mutex_);
    send_text_locked();
    emit_locked(event);
  }

 private:
  // How often waiting text looks whether the page has caught up.
  static constexpr auto kRecheck = std::chrono::milliseconds(2);

  // Sending happens under the lock, so the reader and the watcher never hand events on out of order.
  void emit_locked(const OJson& event) {
    try {
      sink_.emit(kChatStreamEvent, event);
    } catch (const std::exception&) {
      // an event that cannot be delivered is dropped; the chat goes on
    }
  }

  void send_text_locked() {
    if (waiting_.empty()) return;
    OJson event = stream_event(conversation_id_, waiting_, false, std::nullopt);
    waiting_.clear();
    emit_locked(event);
  }

  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (waiting_.empty()) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        continue;
      }
      if (wake_.wait_for(lock, kRecheck, [this] { return stopping_; })) break;
      if (sink_.backlog() <= kEventBacklogForChatText) send_text_locked();
    }
  }

  EventSink& sink_;
  const std::string& conversation_id_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string waiting_;
  bool stopping_ = false;
  std::thread watcher_;
};

void emit_tool_event(StreamEvents& events, const std::string& name, const std::string& arguments,
                     const std::optional<std::string>& result, const char* status) {
  OJson event = stream_event(events.conversation_id(), "", false, std::nullopt);
  OJson call = OJson::object();
  call["name"] = name;
  call["arguments"] = arguments;
  call["result"] = result ? OJson(*result) : OJson(nullptr);
  call["status"] = status;
  event["tool_call"] = std::move(call);
  events.send(event);
}

class Round {
 public:
  Round(StreamEvents& events, ReplySoFar& reply) : events_(events), reply_(reply) {}

  // Handles one piece of the body; false once the round is finished or the reply is over its limit (the
  // piece is then discarded).
  bool on_piece(std::string_view piece) {
    if (finished_ || reply_.over_limit) return false;
    lines_.feed(piece);
    while (!done_reading_ && !reply_.over_limit) {
      auto payload = lines_.next_payload();
      if (!payload) break;
      if (*payload == "[DONE]") {
        trace("[SSE] received [DONE], tokens: " + std::to_string(pieces_));
        finished_ = true;
        end_event();
        done_reading_ = true;  // the rest of the buffer is never read
        break;
      }
      if (auto choices = parse_sse_chunk(*payload)) {
        for (const auto& choice : *choices) on_choice(choice);
      }
    }
    if (reply_.over_limit) return false;
    if (!done_reading_ && lines_.line_too_long()) {
      line_too_long_ = true;
      return false;
    }
    return true;
  }

  // Whether the stream was given up because one line would not end.
  bool line_too_long() const { return line_too_long_; }

  void start_clock() { start_ = Clock::now(); }
  bool finished() const { return finished_; }

  RoundResult result() {
    RoundResult out;
    out.text = std::move(text_);
    if (reply_.over_limit) return out;  // the calls may be cut; none is run
    for (auto& [index, pending] : pending_) {
      if (pending.name.empty()) continue;
      out.arguments_too_long.push_back(pending.arguments_too_long);
      ToolCall call;
      call.id = pending.id;
      call.function.name = pending.name;
      // Any valid JSON the model wrote is its arguments (a key given twice keeps its last value, as a
      // plain JSON reader does); text that is not JSON, or nested too deeply, gives an empty object.
      try {
        call.function.arguments = parse_strict(pending.arguments, RepeatedKeys::LastWins);
      } catch (const JsonError&) {
        call.function.arguments = Json::object();
      }
      out.calls.push_back(std::move(call));
    }
    return out;
  }

 private:
  void on_choice(const SseChoice& choice) {
    const std::string* piece = nullptr;
    if (choice.content && !choice.content->empty()) piece = &*choice.content;
    else if (choice.reasoning_content && !choice.reasoning_content->empty()) piece = &*choice.reasoning_content;
    if (piece) {
      std::string_view taken = reply_.take(*piece);
      if (!taken.empty()) {
        text_ += taken;
        reply_.text += taken;
        ++pieces_;
        events_.text(taken);
      }
    }
    for (const auto& delta : choice.tool_calls) {
      // Every delta counts, even an empty one: each may add a call to the list.
      const std::size_t bytes = kToolDeltaCost + (delta.id ? delta.id->size() : 0) +
                                (delta.name ? delta.name->size() : 0) + (delta.arguments ? delta.arguments->size() : 0);
      if (!reply_.spend(bytes)) break;
      auto& pending = pending_[delta.index];
      if (delta.id) pending.id = *delta.id;
      if (delta.name) pending.name += *delta.name;
      if (delta.arguments && !pending.arguments_too_long) {
        if (pending.arguments.size() + delta.arguments->size() > kChatToolTextMaxBytes) {
          pending.arguments_too_long = true;
          std::string().swap(pending.arguments);
        } else {
          pending.arguments += *delta.arguments;
        }
      }
    }
    if (reply_.over_limit) return;
    if (choice.finish_reason) {
      trace("[SSE] finish_reason: " + *choice.finish_reason);
      if (*choice.finish_reason == "stop" || *choice.finish_reason == "length") {
        finished_ = true;
        end_event();
      } else if (*choice.finish_reason == "tool_calls") {
        finished_ = true;
      }
    }
  }

  void end_event() {
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::optional<double> speed;
    if (pieces_ > 0 && seconds > 0) speed = static_cast<double>(pieces_) / seconds;
    events_.send(stream_event(events_.conversation_id(), "", true, speed));
  }

  // What one tool call delta costs the reply's allowance beyond its text.
  static constexpr std::size_t kToolDeltaCost = 16;

  StreamEvents& events_;
  ReplySoFar& reply_;
  SseLineBuffer lines_;
  std::string text_;
  std::uint64_t pieces_ = 0;
  Clock::time_point start_ = Clock::now();
  bool finished_ = false;
  bool done_reading_ = false;
  bool line_too_long_ = false;
  std::map<std::uint64_t, PendingToolCall> pending_;
};

bool stop_requested(const ChatRequest& request) { return request.stop && request.stop->stopped(); }

bool conversation_deleted(const ChatRequest& request) {
  return request.stop && request.stop->reason() == ChatStreamEnd::ConversationDeleted;
}

// Ends the command once the stream is to end; its text is the cause a kept reply's note gives.
void end_if_stopped(const ChatRequest& request) {
  if (!stop_requested(request)) return;
  throw CommandError(conversation_deleted(request) ? "the conversation was deleted" : kChatAppClosedCause);
}

RoundResult stream_chat_request(ServerState& server, StreamEvents& events, ReplySoFar& reply,
                                const ChatRequest& request, const std::vector<LLMMessage>& messages,
                                const std::vector<Json>& tools) {
  Json body = Json::object();
  body["max_tokens"] = request.max_tokens.value_or(4096);
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(m.to_request());
  body["messages"] = std::move(list);
  body["model"] = request.model;
  body["stream"] = true;
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.top_k) body["top_k"] = *request.top_k;
  if (request.top_p) body["top_p"] = *request.top_p;
  if (!tools.empty()) body["tools"] = tools;

  Round round(events, reply);
  long status = 0;
  std::string error_body;

  HttpRequest http;
  http.method = "POST";
  http.url = server.base_url() + "/v1/chat/completions";
  http.headers = {{"Content-Type", "application/json"}};
  http.body = dump_compact(body);
  // No stall or answer limit: the server may compute for long before its first piece, and a reply takes as
  // long as it takes while pieces come. No body cap of the client's: the stream is read line by line under
  // its own bound.
  http.stall_timeout = std::chrono::seconds(0);
  http.answer_limit = std::chrono::seconds(0);
  http.max_body_bytes = 0;
  http.cancelled = [&request] { return stop_requested(request); };
  http.on_head = [&](const HttpHead& head) {
    status = head.status;
    round.start_clock();
    return true;
  };
  http.on_chunk = [&](std::string_view piece) {
    if (status < 200 || status > 299) {
      error_body.append(piece);
      return true;
    }
    return round.on_piece(piece);
  };

  try {
    server.client().send(http);
  } catch (const HttpError& e) {
    if (reply.over_limit) return round.result();  // the reading was given up here
    if (round.line_too_long()) throw CommandError("Chat failed: response line too long");
    if (!round.finished()) end_if_stopped(request);
    if (status != 0 && (status < 200 || status > 299)) {
      error_body.clear();  // the error body could not be read whole
    } else if (!round.finished()) {
      throw CommandError(e.what());
    }
  }
  if (status < 200 || status > 299) {
    std::string text = "Chat failed (" + status_line(status) + "): " + utf8_lossy(error_body);
    if (is_context_overflow(status, error_body)) text += std::string("\n\n") + kContextOverflowAdvice;
    throw CommandError(text);
  }
  return round.result();
}

// A tool's result as the model and the page get it: at most kChatToolTextMaxBytes, and a note where cut.
std::string bounded_tool_result(std::string text) {
  if (text.size() <= kChatToolTextMaxBytes) return text;
  const std::size_t whole = text.size();
  text.resize(utf8_prefix(text, kChatToolTextMaxBytes).size());
  text += "\n[Cut: the result holds " + std::to_string(whole) + " bytes; the first " +
          std::to_string(kChatToolTextMaxBytes) + " are kept.]";
  return text;
}

std::string run_tool_call(StreamEvents& events, const ChatTools& tools,
                          const std::map<std::string, std::string>& tool_servers, const ToolCall& call,
                          bool arguments_too_long) {
  const std::string& name = call.function.name;
  std::string arguments = dump_compact(call.function.arguments);
  emit_tool_event(events, name, arguments, std::nullopt, "calling");

  std::string result_text;
  bool failed = false;
  auto server = tool_servers.find(name);
  if (arguments_too_long) {
    result_text = "Error: The arguments of tool " + name + " passed " + std::to_string(kChatToolTextMaxBytes) +
                  " bytes; the tool was not called";
    failed = true;
  } else if (server == tool_servers.end()) {
    result_text = "Error: No MCP server found for tool " + name;
    failed = true;
  } else {
    std::vector<McpServerConfig> configs;
    try {
      configs = tools.load_config();
    } catch (const std::exception& e) {
      throw CommandError(e.what());  // ends the whole command
    }
    const McpServerConfig* config = nullptr;
    for (const auto& c : configs) {
      if (c.id == server->second) {
        config = &c;  // the first entry of an id given twice, as discovery used
        break;
      }
    }
    if (!config) {
      result_text = "Error: Server " + server->second + " not found";
      failed = true;
    } else {
      try {
        Json result = tools.call(*config, name, call.function.arguments);
        result_text = dump_compact(result);
        // A tool that ran but reports its own failure is an error for the user too; only a boolean true
        // counts, any other value leaves the result as it came.
        if (result.is_object()) {
          auto flag = result.find("isError");
          failed = flag != result.end() && flag->is_boolean() && flag->get<bool>();
        }
      } catch (const std::exception& e) {
        result_text = std::string("Error: ") + e.what();
        failed = true;
      }
    }
  }
  result_text = bounded_tool_result(std::move(result_text));
  emit_tool_event(events, name, arguments, result_text, failed ? "error" : "done");
  return result_text;
}

void run_rounds(ServerState& server, StreamEvents& events, ReplySoFar& reply, const ChatTools& tools,
                const ChatRequest& request, const std::map<std::string, std::string>& tool_servers,
                const std::vector<Json>& offered) {
  std::vector<LLMMessage> messages = request.messages;
  for (auto& message : messages) {
    if (message.role == "assistant") message.content = without_cut_off_note(std::move(message.content));
  }
  for (int round = 0; round < 10; ++round) {
    end_if_stopped(request);
    trace("[chat_stream] round " + std::to_string(round) + " starting, messages: " + std::to_string(messages.size()));
    RoundResult result = stream_chat_request(server, events, reply, request, messages, offered);
    trace("[chat_stream] round " + std::to_string(round) + " done, response len: " + std::to_string(result.text.size()) +
          ", tool_calls: " + std::to_string(result.calls.size()));
    if (reply.over_limit) {
      trace("[chat_stream] the reply passed its limit, ending");
      reply.text += kChatReplyCutNote;
      events.text(kChatReplyCutNote);
      events.send(stream_event(request.conversation_id, "", true, std::nullopt));
      return;
    }
    if (result.calls.empty()) {
      trace("[chat_stream] no tool calls, breaking");
      return;
    }
    messages.push_back(LLMMessage{"assistant", result.text, result.calls});
    for (std::size_t i = 0; i < result.calls.size(); ++i) {
      const ToolCall& call = result.calls[i];
      if (i >= kChatToolCallsPerRound) {
        emit_tool_event(events, call.function.name, dump_compact(call.function.arguments), kChatToolCallNotRunNote,
                        "skipped");
        messages.push_back(LLMMessage{"tool", kChatToolCallNotRunNote, std::nullopt});
        continue;
      }
      std::string result_text = run_tool_call(events, tools, tool_servers, call, result.arguments_too_long[i]);
      messages.push_back(LLMMessage{"tool", result_text, std::nullopt});
    }
    reply.text += "\n";
  }
}

// The most of an error's text a cut-off note gives.
constexpr std::size_t kCutOffCauseMaxBytes = 1000;
constexpr std::string_view kCutOffOpening = "\n\n[Cut off: ";

}  // namespace

std::string chat_cut_off_note(const std::string& error) {
  std::string cause(utf8_prefix(error, kCutOffCauseMaxBytes));
  if (cause.size() < error.size()) cause += "...";
  return std::string(kCutOffOpening) + cause + "]";
}

std::string without_cut_off_note(std::string reply) {
  const std::string_view limit_note = kChatReplyCutNote;
  if (reply.ends_with(limit_note)) {
    reply.resize(reply.size() - limit_note.size());
    return reply;
  }
  // The last opening of a note is the note's (a cause does not hold one); the cause is the most a note
  // gives of an error, and "..." when cut.
  const auto at = reply.rfind(kCutOffOpening);
  if (at == std::string::npos || !reply.ends_with(']')) return reply;
  if (reply.size() - at - kCutOffOpening.size() - 1 > kCutOffCauseMaxBytes + 3) return reply;
  reply.resize(at);
  return reply;
}

bool is_context_overflow(long status, std::string_view body) {
  // llama-server names the error's type; older builds only say it in the message.
  return status == 400 && (body.find("exceed_context_size_error") != std::string_view::npos ||
                           body.find("exceeds the available context size") != std::string_view::npos);
}

std::string run_chat_stream(ServerState& server, EventSink& sink, const ChatTools& tools, const ChatRequest& request) {
  // Tool discovery: each chosen server is started briefly to learn its tools.
  std::vector<McpTool> discovered;
  std::map<std::string, std::string> tool_servers;
  for (const auto& id : request.mcp_server_ids) {
    if (stop_requested(request)) break;
    std::vector<McpServerConfig> configs;
    try {
      configs = tools.load_config();
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    const McpServerConfig* config = nullptr;
    for (const auto& c : configs) {
      if (c.id == id) {
        config = &c;
        break;
      }
    }
    if (!config) continue;
    std::vector<McpTool> found;
    try {
      found = tools.discover(*config);
    } catch (const std::exception&) {
      continue;  // a server that does not start offers nothing
    }
    for (const auto& tool : found) tool_servers[tool.name] = id;
    discovered.insert(discovered.end(), found.begin(), found.end());
  }
  const std::vector<Json> offered = mcp_tools_to_openai(discovered);

  ReplySoFar reply;
  try {
    StreamEvents events(sink, request.conversation_id);
    run_rounds(server, events, reply, tools, request, tool_servers, offered);
  } catch (const std::exception& e) {
    // A deleted conversation has no place for the reply, and nobody waits for a word about it.
    if (conversation_deleted(request)) return std::move(reply.text);
    if (request.keep_reply && !reply.text.empty()) {
      try {
        request.keep_reply(reply.text + chat_cut_off_note(e.what()));
      } catch (const std::exception&) {
        // the failure that ended the reply is the one to show
      }
    }
    throw;
  }
  if (request.keep_reply) {
    try {
      request.keep_reply(reply.text);
    } catch (const std::exception& e) {
      if (conversation_deleted(request)) return std::move(reply.text);
      throw CommandError(std::string("The reply could not be saved: ") + e.what());
    }
  }
  return std::move(reply.text);
}

ChatTools mcp_chat_tools(McpState& mcp) {
  ChatTools tools;
  tools.load_config = [&mcp] { return mcp.load_config(); };
  tools.discover = [](const McpServerConfig& config) { return discover_tools_for_server(config); };
  tools.call = [](const McpServerConfig& config, const std::string& tool, const Json& arguments) {
    return call_tool_on_server(config, tool, arguments);
  };
  return tools;
}

std::vector<Command> chat_stream_commands() {
  return {
      {"chat_stream", Mode::Async,
       [](AppContext& ctx, const Args& args) {
         auto& server = ctx.server_state();
         auto& mcp = ctx.mcp_state();
         ChatRequest request;
         request.conversation_id = args.text("conversationId");
         request.model = args.text("model");
         request.messages = args.record("messages", read_llm_messages);
         request.temperature = args.optional_f64("temperature");
         request.top_p = args.optional_f64("topP");
         request.top_k = args.optional_u32("topK");
         request.max_tokens = args.optional_u32("maxTokens");
         args.optional_u32("numCtx");  // accepted; the server's own context size applies
         request.mcp_server_ids = args.text_list("mcpServerIds");
         // Deleting the conversation or closing the app ends the stream.
         auto running = ctx.chat_streams().enter(request.conversation_id);
         request.stop = &running.stop();
         if (args.optional_boolean("saveReply").value_or(false)) {
           auto& db = ctx.chat_db();
           // A page that did not ask for the reply (one loaded again after a crash) learns it is stored.
           request.keep_reply = [&db, &sink = ctx.sink(), id = request.conversation_id](const std::string& text) {
             try {
               db.save_message(id, "assistant", text);
             } catch (const std::exception&) {
               if (!db.has_conversation(id)) return;  // deleted meanwhile: there is nothing to keep it in
               throw;
             }
             OJson saved = OJson::object();
             saved["conversation_id"] = id;
             sink.emit(kChatReplySavedEvent, saved);
           };
         }
         return OJson(run_chat_stream(server, ctx.sink(), mcp_chat_tools(mcp), request));
       }},
  };
}

}  // namespace kestrune
