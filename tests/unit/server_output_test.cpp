/*
 * Covers the text that passes to and from the server process: its raw output cut into log lines,
 * the command line that starts it, the metrics it reports and the body of a completion request.
 * Output is fed to the splitter in chosen pieces, because a read may end in the middle of a line
 * or even of a character. The other functions are called once per case and compared with complete
 * expected values.
 */
#include <gtest/gtest.h>

#include "server/log_lines.h"
#include "server/probes.h"
#include "server/supervisor.h"

namespace kestrune {
namespace {

using Lines = std::vector<std::string>;

// Feeds the pieces one read at a time, then ends the stream.
Lines split(const std::vector<std::string>& pieces) {
  LogLineSplitter splitter;
  Lines out;
  for (const auto& piece : pieces) {
    for (auto& line : splitter.feed(piece)) out.push_back(line);
  }
  // Must come after the last piece: it hands out a final line that had no line end, and replaces a
  // character left incomplete.
  for (auto& line : splitter.finish()) out.push_back(line);
  return out;
}

TEST(LogLineSplitter, LinesFromRawOutput) {
  const std::string euro = "\xE2\x82\xAC";  // U+20AC, three bytes
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Lines lines;
  };
  // Bad UTF-8 is replaced per broken sequence: E2 82 is a valid start, so it gives one U+FFFD,
  // while ED cannot be followed by A0, so all three bytes give one each. Some literals are split
  // because a hex escape would otherwise swallow a following "5" or "b". The case with many reads
  // expects the cut to fall within the b's, so it holds only while kMaxLogLineBytes is between
  // 3000 and 6000.
  const Case cases[] = {
      {"line feeds", {"one\ntwo\n"}, {"one", "two"}},
      {"crlf is one end", {"one\r\ntwo\r\n"}, {"one", "two"}},
      {"progress rewrites", {"10%\r20%\r30%\n"}, {"10%", "20%", "30%"}},
      {"crlf split between reads", {"one\r", "\ntwo\n"}, {"one", "two"}},
      {"blank and space-only lines dropped", {"\n\n  \t\nx\n\r\n \xC2\xA0\xE3\x80\x80\n"}, {"x"}},
      {"unicode space trimmed", {"\xE3\x80\x80 padded \xC2\xA0\n"}, {"padded"}},
      {"last line without an end", {"first\nlast"}, {"first", "last"}},
      {"line split over reads", {"hel", "lo wor", "ld\n"}, {"hello world"}},
      {"character split between reads", {"price: \xE2", "\x82", "\xAC" "5\n"}, {"price: " + euro + "5"}},
      {"invalid byte replaced", {"a\xFF" "b\n"}, {"a" + fffd + "b"}},
      {"truncated sequence replaced once", {"a\xE2\x82" "b\n"}, {"a" + fffd + "b"}},
      {"surrogate encoding replaced", {"\xED\xA0\x80x\n"}, {fffd + fffd + fffd + "x"}},
      {"incomplete at the end of the stream", {"tail\xE2\x82"}, {"tail" + fffd}},
      {"nothing", {}, {}},
      // A line longer than kMaxLogLineBytes keeps its first bytes (never half a character); the rest is
      // dropped up to the line end, whether it comes in one read or many.
      {"long line in one read", {std::string(kMaxLogLineBytes + 10, 'a') + "\nnext\n"},
       {std::string(kMaxLogLineBytes, 'a'), "next"}},
      {"long line over many reads", {std::string(3000, 'a'), std::string(3000, 'b'), std::string(50000, 'c'), "c\nnext"},
       {std::string(3000, 'a') + std::string(kMaxLogLineBytes - 3000, 'b'), "next"}},
      {"cut before a character", {std::string(kMaxLogLineBytes - 1, 'a') + euro + "\n"},
       {std::string(kMaxLogLineBytes - 1, 'a')}},
      {"long last line", {std::string(kMaxLogLineBytes * 3, 'z')}, {std::string(kMaxLogLineBytes, 'z')}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.pieces), c.lines) << c.name;
}

TEST(ServerCommandLine, FlagsInOrder) {
  const std::filesystem::path exe = "/data/llama-server";
  const std::filesystem::path model = "/data/models/m.gguf";
  // Starts from the default configuration, so a case states only what differs from it.
  auto with = [](auto change) {
    ServerConfig c;
    change(c);
    return c;
  };
  using Argv = std::vector<std::string>;
  // Ends with "--flash-attn" on purpose: its value, "on" or "off", is the first entry of each
  // tail.
  const Argv head = {"/data/llama-server", "--port", "1244", "-ngl", "99", "--ctx-size", "32768", "--host", "127.0.0.1",
                     "--metrics", "--slots", "--flash-attn"};
  auto expect = [&](Argv tail) {
    Argv argv = head;
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
  };
  struct Case {
    const char* name;
    ServerConfig config;
    Argv argv;
  };
  // A cache type is left out when it is empty or exactly "f16"; the comparison is case-sensitive,
  // so "F16" is passed on. "-np" appears only in the case that sets n_parallel, between the cache
  // types and the model.
  const Case cases[] = {
      {"defaults", ServerConfig{},
       expect({"on", "--cache-type-k", "q8_0", "--cache-type-v", "q8_0", "--model", "/data/models/m.gguf"})},
      {"f16 and empty caches omitted", with([](ServerConfig& c) { c.cache_type_k = "f16"; c.cache_type_v = ""; }),
       expect({"on", "--model", "/data/models/m.gguf"})},
      {"upper-case F16 kept", with([](ServerConfig& c) { c.cache_type_k = "F16"; c.cache_type_v = "f16"; }),
       expect({"on", "--cache-type-k", "F16", "--model", "/data/models/m.gguf"})},
      {"flash attention off, parallel slots",
       with([](ServerConfig& c) { c.flash_attention = false; c.n_parallel = 4; }),
       expect({"off", "--cache-type-k", "q8_0", "--cache-type-v", "q8_0", "-np", "4", "--model", "/data/models/m.gguf"})},
  };
  for (const auto& c : cases) EXPECT_EQ(server_command_line(c.config, exe, model), c.argv) << c.name;

  ServerConfig negative;
  negative.n_gpu_layers = -1;
  negative.port = 8080;
  negative.ctx_size = 4096;
  auto argv = server_command_line(negative, exe, model);
  // Entries 1 to 6 are the three flags with their values, after the program path. The layer count
  // -1 is passed on as it is, not clamped or dropped.
  EXPECT_EQ(Argv(argv.begin() + 1, argv.begin() + 7), (Argv{"--port", "8080", "-ngl", "-1", "--ctx-size", "4096"}));
}

TEST(ServerCommandLine, ModelNamesStayInsideTheModelsFolder) {
  // The length 7 keeps the embedded NUL in the last name, which would otherwise end after "m".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../secret.gguf", "sub/m.gguf", "/etc/passwd", std::string("m\0.gguf", 7)}) {
    EXPECT_FALSE(is_safe_model_name(bad)) << bad;
  }
  // Two leading dots are fine as part of a longer name; only the whole name ".." is refused.
  for (std::string good : {"m.gguf", "..m.gguf", "Qwen3-8B-Q4_K_M.gguf", "name with spaces.gguf"}) {
    EXPECT_TRUE(is_safe_model_name(good)) << good;
  }
}

TEST(MetricsParsing, CountersTable) {
  struct Case {
    const char* name;
    const char* text;
    ServerMetrics expected;
  };
  // Expected values are in the order prompt tokens, generated tokens, requests, prompt seconds,
  // generation seconds. In the "abc" case the later line overwrites the 4 with 0, so the last line
  // for a name wins. A name carrying labels is a different name and is ignored.
  const Case cases[] = {
      {"all counters, comments and blank lines",
       "# HELP llamacpp:prompt_tokens_total x\n# TYPE llamacpp:prompt_tokens_total counter\n\n"
       "llamacpp:prompt_tokens_total 120\r\n"
       "llamacpp:tokens_predicted_total 48\n"
       "llamacpp:requests_total 7\n"
       "  llamacpp:prompt_seconds_total\t0.75  \n"
       "llamacpp:tokens_predicted_seconds_total 1.5e0\n"
       "llamacpp:other_total 99\n",
       {120, 48, 7, 0.75, 1.5}},
      // Decode steps and requests in flight are no count of requests.
      {"decode steps count no requests", "llamacpp:n_decode_total 23\nllamacpp:requests_processing 1\n", {}},
      {"requests beside decode steps", "llamacpp:requests_total 5\nllamacpp:n_decode_total 9\n", {0, 0, 5, 0, 0}},
      {"labels match nothing", "llamacpp:prompt_tokens_total{slot=\"0\"} 5\n", {}},
      {"not a number stores 0", "llamacpp:tokens_predicted_total 4\nllamacpp:tokens_predicted_total abc\n", {}},
      {"name alone is skipped", "llamacpp:prompt_tokens_total\n", {}},
      {"case-sensitive names", "LLAMACPP:prompt_tokens_total 3\n", {}},
      {"signed values", "llamacpp:prompt_tokens_total +3\nllamacpp:prompt_seconds_total -2", {3, 0, std::nullopt, -2, 0}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    ServerMetrics m = parse_metrics(c.text);
    // Compared as JSON, where a missing request count is null and so differs from a count of 0.
    EXPECT_EQ(m.to_json(), c.expected.to_json()) << c.name;
  }
  EXPECT_EQ(dump_compact(ServerMetrics{}.to_json()),
            "{\"prompt_tokens_total\":0.0,\"generation_tokens_total\":0.0,\"requests_total\":null,"
            "\"prompt_seconds_total\":0.0,\"generation_seconds_total\":0.0}");
}

TEST(CompletionBody, KeysInByteOrderAtEveryDepth) {
  Json messages = Json::parse(R"([{"role":"user","content":"hi","z":{"b":1,"a":[{"y":1,"x":2}]}}])");
  // Object keys are sorted at each level while arrays keep their order. Without given values,
  // max_tokens is 1024 and temperature 0.4.
  EXPECT_EQ(dump_compact(completion_body(messages, std::nullopt, std::nullopt)),
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user","z":{"a":[{"x":2,"y":1}],"b":1}}],"stream":false,"temperature":0.4})");
  EXPECT_EQ(dump_compact(completion_body(Json::array(), 0.3, 20u)),
            R"({"max_tokens":20,"messages":[],"stream":false,"temperature":0.3})");
  // An explicit zero is a real value and must not be replaced by the default.
  EXPECT_EQ(dump_compact(completion_body(Json::array(), 0.0, 0u)),
            R"({"max_tokens":0,"messages":[],"stream":false,"temperature":0.0})");
}

}  // namespace
}  // namespace kestrune
