/*
 * Pins down how model file names and hub data are read, using tables of literal inputs beside
 * their expected results. The name readers, the file name check and the hub text helpers are each
 * called straight on those literals. The progress throttle gets its time points from the test, so
 * nothing here waits for a clock. The search answer parser is tested both for the fields it fills
 * in and for the error text it gives on a malformed body.
 */
#include <gtest/gtest.h>

#include "registry/registry.h"
#include "server/models.h"

namespace kestrune {
namespace {

TEST(ModelNames, QuantizationFamilyAndParameterSize) {
  struct Case {
    const char* name;
    // Expected in upper case whatever the case in the name, and "Unknown" when no marker is found.
    const char* quantization;
    // Expected in lower case, and empty when no family matches.
    const char* family;
    const char* parameters;
  };
  // The family matches inside a word, and the order of checking decides, not the position:
  // "dolphin_7b" gives phi, but "dolphin-2.9-llama3-8b" gives llama although "phi" comes first in
  // it. The first quantization marker wins, at its full length, so "q4_0_4_4" is not cut to
  // "Q4_0". A size must be a whole run of digits and dots followed by b: "8x7b" and "7bit" give
  // none.
  const Case cases[] = {
      {"Qwen2.5-7B-Instruct-Q4_K_M.gguf", "Q4_K_M", "qwen", "7B"},
      {"Llama-3.2-3B-Instruct-Q8_0.gguf", "Q8_0", "llama", "3B"},
      {"Qwen2.5-0.5B-Instruct-f16.gguf", "F16", "qwen", "0.5B"},
      {"model-bf16.gguf", "BF16", "", ""},
      {"model-fp16.gguf", "FP16", "", ""},
      {"mixtral-8x7b.gguf", "Unknown", "mixtral", ""},
      {"phi-2.gguf", "Unknown", "phi", ""},
      {"gemma-2b.gguf", "Unknown", "gemma", "2B"},
      {"model-7bit.gguf", "Unknown", "", ""},
      {"x-q4_0-q8_0.gguf", "Q4_0", "", ""},
      {"x-q4_0_4_4.gguf", "Q4_0_4_4", "", ""},
      {"my-model.gguf", "Unknown", "", ""},
      {"codellama-13b-IQ3_XXS.gguf", "IQ3_XXS", "llama", "13B"},
      {"dolphin-2.9-llama3-8b-Q3_K_XL.gguf", "Q3_K_XL", "llama", "8B"},
      {"dolphin_7b_q2_k_s.gguf", "Q2_K_S", "phi", "7B"},
      {"DeepSeek-R1-Distill-Qwen-1.5B-Q6_K_L.gguf", "Q6_K_L", "qwen", "1.5B"},
      {"Mistral-Nemo-Instruct-12B_Q5_K_M.GGUF", "Q5_K_M", "mistral", "12B"},
      {"c4ai-command-r-v01-35b-iq4_nl.gguf", "IQ4_NL", "command-r", "35B"},
      {"Yi-1.5-9B-Chat-fp32.gguf", "FP32", "yi", "9B"},
      {"falcon-180b", "Unknown", "falcon", "180B"},          // b as the last character
      {"model--7b-Q4_1.gguf", "Q4_1", "", "7B"},               // the empty run after the first "-" is passed over
      {"model-.b.gguf", "Unknown", "", ".B"},                  // dots alone make a run
      {"model-", "Unknown", "", ""},                           // separator as the last character
      {"x-Q4_\xE2\x84\xAA_M.gguf", "Q4_K_M", "", ""},          // KELVIN SIGN lower-cases to k
      {"PH\xC4\xB0-3.gguf", "Unknown", "phi", ""},              // capital I with dot above lower-cases to i + dot
      {"\xC3\x89" "clair-7B.gguf", "Unknown", "", "7B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_quantization(c.name), c.quantization) << c.name;
    EXPECT_EQ(model_family(c.name), c.family) << c.name;
    EXPECT_EQ(parameter_size(c.name), c.parameters) << c.name;
  }
}

TEST(ModelNames, PlainFileNames) {
  // No refusal means the name is accepted. Only the exact names "." and ".." are special, so "..."
  // passes, and the .gguf ending is not required here.
  for (const char* good : {"a.gguf", ".gguf", "...", "x y.gguf", "-"}) EXPECT_FALSE(refuse_model_file_name(good)) << good;
  // The explicit length 8 keeps the NUL and what follows it; built from the bare literal, the
  // string would stop after "a" and be a good name.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x.gguf"),
                          std::string("sub/x.gguf"), std::string("/"), std::string("a\0b.gguf", 8)}) {
    auto refusal = refuse_model_file_name(bad);
    // Stops the test here when there is no refusal, because the next line dereferences it.
    ASSERT_TRUE(refusal) << bad;
    EXPECT_NE(refusal->find("plain file name"), std::string::npos) << *refusal;
  }
}

TEST(HubNames, DisplayNames) {
  // The name is what follows the last slash. "-GGUF", "_GGUF" and "-gguf" are removed, but "_gguf"
  // and "-Gguf" are not; then each remaining "-" becomes a space. For "x--GGUFGGUF" the removal
  // leaves "x-GGUF", which is not searched again, and the dash turns it into "x GGUF". Spaces are
  // not trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"owner/Llama-3.2-3B-Instruct-GGUF", "Llama 3.2 3B Instruct"},
      {"org/Mistral-7B-Instruct_GGUF", "Mistral 7B Instruct"},
      {"org/model-gguf", "model"},
      {"org/model_gguf", "model_gguf"},
      {"org/Model-Gguf", "Model Gguf"},
      {"no-slash-GGUF", "no slash"},
      {"a/b/c-d", "c d"},
      {"org/x--GGUFGGUF", "x GGUF"},  // one pass, left to right
      {"org/ spaced -x ", " spaced  x "},
      {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(extract_display_name(id), name) << id;
}

TEST(HubNames, Descriptions) {
  using Tags = std::vector<std::string>;
  struct Case {
    Tags tags;
    const char* id;
    const char* description;
  };
  // The first base_model or license tag decides even when its value is empty, so "org/late" is not
  // used. Languages are tags of exactly two lower-case letters, cut off after five. When no part
  // is found, the text falls back to the owner, which is the id up to its slash, or the whole id
  // without one.
  const Case cases[] = {
      {{"base_model:quantized:org/m", "base_model:org/m", "license:apache-2.0", "en", "zh"}, "o/x",
       "Based on org/m \xC2\xB7 License: apache-2.0 \xC2\xB7 Languages: en, zh"},
      {{"base_model:finetune:org/m"}, "o/x", "Based on finetune:org/m"},
      {{"en", "de", "fr", "it", "es", "pt", "nl"}, "o/x", "Languages: en, de, fr, it, es"},
      {{"gguf", "EN", "eng", "e1", "license:mit"}, "o/x", "License: mit"},
      {{"base_model:", "base_model:org/late", "license:", "license:mit"}, "o/x", "GGUF quantized model from o"},
      {{"gguf", "text-generation"}, "owner/Llama-3.2-3B-Instruct-GGUF", "GGUF quantized model from owner"},
      {{}, "loner", "GGUF quantized model from loner"},
      {{}, "", "GGUF quantized model from "},
  };
  for (const auto& c : cases) EXPECT_EQ(make_description(c.tags, c.id), c.description) << c.id;
}

TEST(HubNames, PercentEncoding) {
  EXPECT_EQ(percent_encode("gguf"), "gguf");
  EXPECT_EQ(percent_encode("llama gguf"), "llama%20gguf");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Reserved characters are encoded too, including "/" and "%", so the function suits a single
  // query value; a whole address or text already encoded would be changed.
  EXPECT_EQ(percent_encode("a/b?c=d&e+f%"), "a%2Fb%3Fc%3Dd%26e%2Bf%25");
  // Works byte by byte: the two UTF-8 bytes of one letter give two escapes, and small values keep
  // a leading zero, as in "%0A".
  EXPECT_EQ(percent_encode("\xC3\xBC\n"), "%C3%BC%0A");
}

TEST(ProgressThrottleTest, ReportsAfterWholeHundredMillisecondsOrAtTheAnnouncedLength) {
  using namespace std::chrono;
  const ProgressThrottle::TimePoint t0{};
  ProgressThrottle throttle(t0);
  EXPECT_FALSE(throttle.report(t0 + microseconds(99'999), 10, 100));  // 99.999 ms is not enough
  EXPECT_TRUE(throttle.report(t0 + milliseconds(100), 20, 100));
  EXPECT_FALSE(throttle.report(t0 + milliseconds(150), 30, 100));  // counted from the last report
  EXPECT_TRUE(throttle.report(t0 + milliseconds(150), 100, 100));  // the length is reached
  // Only 99 ms after the report at 150 ms. Being past the announced length does not force a
  // report, unlike reaching it exactly.
  EXPECT_FALSE(throttle.report(t0 + milliseconds(249), 120, 100));
  EXPECT_TRUE(throttle.report(t0 + milliseconds(250), 130, 100));

  // A length of 0 means none was announced, so only the elapsed time can cause a report.
  ProgressThrottle unknown_length(t0);
  EXPECT_FALSE(unknown_length.report(t0, 5, 0));
  EXPECT_TRUE(unknown_length.report(t0 + milliseconds(100), 6, 0));
}

TEST(HubAnswers, SearchItemsReadStrictly) {
  // Keys the item does not use are skipped whatever their type, including null and nested lists.
  // The empty object shows that each field read may be missing and then stays empty.
  auto items = parse_search_answer(
      R"([{"_id":"1","id":"o/a","modelId":"o/a","likes":3,"downloads":10,"private":false,"tags":["gguf"],)"
      R"("createdAt":"2024-01-01T00:00:00.000Z","gated":null,"widgetData":[{"text":"hi"}]},{}])");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "o/a");
  EXPECT_EQ(items[0].downloads, 10u);
  EXPECT_EQ(items[0].likes, 3u);
  EXPECT_EQ(items[0].tags, std::vector<std::string>{"gguf"});
  EXPECT_EQ(items[0].created_at, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(items[0].last_modified, "");
  EXPECT_EQ(items[1].id, "");
  EXPECT_TRUE(items[1].tags.empty());

  struct Case {
    const char* body;
    // Null when only the JsonError matters and its wording is left unchecked.
    const char* error;
  };
  // A missing field is fine, but an explicit null is an error. Duplicate keys are refused even
  // inside a skipped field such as "extra", and one bad tag fails the whole answer.
  const Case cases[] = {
      {R"([{"id":null}])", "invalid type: null, expected a string"},
      {R"([{"id":"o/a","tags":null}])", "invalid type: null, expected a sequence"},
      {R"([{"downloads":"5"}])", "invalid type: string \"5\", expected u64"},
      {R"([{"tags":["gguf",1]}])", "invalid type: integer `1`, expected a string"},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id`"},
      {R"([{"id":"a","extra":{"k":1,"k":2}}])", "duplicate field `k`"},
      {R"({"error":"Invalid username or password."})", "invalid type: map, expected a sequence"},
      {R"([1])", "invalid type: integer `1`, expected struct HfModel"},
      {R"([] [])", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    try {
      parse_search_answer(c.body);
      // Reached only when the parser did not throw; without it, a body wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const JsonError& e) {
      if (c.error) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.body;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
