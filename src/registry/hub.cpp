/*
 * Turns the hub's JSON answers into the records the commands return. Both queries take one path:
 * build the address from checked or percent-encoded text, fetch the body, parse it strictly into
 * raw Hf records, then filter those and reshape them into RegistryModel or ModelVariant. HttpError
 * and JsonError are rethrown as CommandError, with a prefix naming the step that failed. Nothing
 * is kept between calls.
 */
#include <algorithm>

#include "platform/env.h"
#include "registry/registry.h"
#include "server/models.h"

namespace kestrune {

namespace {

// Hands each key and value of each object to `read_key`, which fills a default-made record. One
// bad item throws and the whole list is lost, while an empty array gives an empty list.
// `record_name` serves only the error text.
template <typename Record, typename ReadKey>
std::vector<Record> parse_list(std::string_view body, const char* record_name, ReadKey&& read_key) {
  const Json answer = parse_strict(body);
  if (!answer.is_array()) throw_type_error(answer, "a sequence");
  std::vector<Record> out;
  out.reserve(answer.size());
  for (const Json& item : answer) {
    if (!item.is_object()) throw_type_error(item, std::string("struct ") + record_name);
    Record record;
    for (auto it = item.begin(); it != item.end(); ++it) read_key(record, it.key(), it.value());
    out.push_back(std::move(record));
  }
  return out;
}

// Every non-overlapping occurrence of `part`, left to right, in one pass.
std::string remove_all(std::string_view text, std::string_view part) {
  std::string out;
  std::size_t from = 0;
  // The search resumes behind each match, so text joined by a removal is not looked at again:
  // taking "-gguf" out of "a-g-ggufguf" leaves "a-gguf". `part` must not be empty, or `from` would
  // stand still and the loop would not end.
  for (std::size_t at; (at = text.find(part, from)) != std::string_view::npos; from = at + part.size()) {
    out.append(text.substr(from, at - from));
  }
  out.append(text.substr(from));
  return out;
}

// substr clamps to the text's end, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A count or a size: a number the hub gives that is no unsigned 64-bit integer (negative, a fraction, too
// large) is unknown and reads 0, as a missing one does; any other type makes the answer unreadable.
std::uint64_t read_hub_count(const Json& value) {
  if (value.is_number() && !value.is_number_unsigned()) return 0;
  return read_u64(value);
}

// Plain ranges keep the result independent of the locale and defined for negative char values,
// which std::isalnum does not promise.
bool is_repo_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// With the client's default cap and stall limit: a hub that stops answering fails the command.
std::string fetch(HttpClient& client, const std::string& url, const char* fetch_failure) {
  HttpRequest request;
  request.url = url;
  request.peer = kHubPeer;
  try {
    return client.send(request).body;
  } catch (const HttpError& e) {
    throw CommandError(std::string(fetch_failure) + e.what());
  }
}

}  // namespace

OJson ModelVariant::to_json() const {
  OJson out = OJson::object();
  out["filename"] = filename;
  out["size"] = size;
  out["quantization"] = quantization;
  return out;
}

OJson RegistryModel::to_json() const {
  OJson out = OJson::object();
  out["name"] = name;
  out["repo_id"] = repo_id;
  out["description"] = description;
  out["downloads"] = downloads;
  out["likes"] = likes;
  out["tags"] = tags;
  out["updated"] = updated;
  // registry_search fills in no variants, so its models carry an empty array here rather than lack
  // the key.
  OJson list = OJson::array();
  for (const auto& v : variants) list.push_back(v.to_json());
  out["variants"] = std::move(list);
  return out;
}

// download_model leaves `digest` empty, and `total` is 0 when no length was announced, so a reader
// must check it before working out a percentage.
OJson PullProgress::to_json() const {
  OJson out = OJson::object();
  out["status"] = status;
  out["digest"] = digest;
  out["total"] = total;
  out["completed"] = completed;
  return out;
}

bool is_valid_repo_id(std::string_view repo_id) {
  // Cutting at the first slash is enough: "a/b/c" splits into "a" and "b/c", and the second slash
  // then fails the character test.
  const auto slash = repo_id.find('/');
  if (slash == std::string_view::npos) return false;
  for (std::string_view part : {repo_id.substr(0, slash), repo_id.substr(slash + 1)}) {
    // "." and ".." pass the character test but would act as path steps in an address, so they are
    // refused by name.
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (!is_repo_id_char(c)) return false;
    }
  }
  return true;
}

// Callers put the id into an address without encoding it, so this has to run before the address is
// built.
void check_repo_id(std::string_view repo_id) {
  if (!is_valid_repo_id(repo_id)) throw CommandError("Invalid repository id: " + std::string(repo_id));
}

std::string extract_display_name(std::string_view repo_id) {
  std::string_view last = repo_id;
  if (auto slash = repo_id.rfind('/'); slash != std::string_view::npos) last = repo_id.substr(slash + 1);
  // The markers must go before hyphens become spaces, or "-GGUF" would no longer match. They are
  // removed wherever they stand, not just at the end: "o/Foo-GGUF-v2" becomes "Foo-v2", then "Foo
  // v2". Other spellings such as "-Gguf" stay.
  std::string name = remove_all(remove_all(remove_all(last, "-GGUF"), "-gguf"), "_GGUF");
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

std::string make_description(const std::vector<std::string>& tags, std::string_view repo_id) {
  std::vector<std::string> parts;

  constexpr std::string_view kBase = "base_model:";
  auto base = std::find_if(tags.begin(), tags.end(), [&](const std::string& t) {
    // Passes over tags like "base_model:quantized:o/m" so that a plain "base_model:o/m" further on
    // is the one shown.
    return starts_with(t, kBase) && t.find("quantized:") == std::string::npos;
  });
  // Only the first match counts: if it has nothing after the colon, this part is left out and no
  // later tag is tried.
  if (base != tags.end() && base->size() > kBase.size()) parts.push_back("Based on " + base->substr(kBase.size()));

  constexpr std::string_view kLicense = "license:";
  auto license = std::find_if(tags.begin(), tags.end(), [&](const std::string& t) { return starts_with(t, kLicense); });
  if (license != tags.end() && license->size() > kLicense.size()) {
    parts.push_back("License: " + license->substr(kLicense.size()));
  }

  std::string languages;
  int named = 0;
  for (const auto& t : tags) {
    if (named == 5) break;
    // Any tag of exactly two lower-case ASCII letters is taken for a language. The first five are
    // listed in tag order, and repeats are kept.
    if (t.size() == 2 && t[0] >= 'a' && t[0] <= 'z' && t[1] >= 'a' && t[1] <= 'z') {
      if (named++ > 0) languages += ", ";
      languages += t;
    }
  }
  if (named > 0) parts.push_back("Languages: " + languages);

  // Without a slash, find gives npos and substr keeps the whole id as the owner.
  if (parts.empty()) return "GGUF quantized model from " + std::string(repo_id.substr(0, repo_id.find('/')));
  std::string out = parts.front();
  // The escaped bytes are the middle dot in UTF-8; the space after them also ends the hex escape.
  for (std::size_t i = 1; i < parts.size(); ++i) out += " \xC2\xB7 " + parts[i];
  return out;
}

std::vector<HfModel> parse_search_answer(std::string_view body) {
  return parse_list<HfModel>(body, "HfModel", [](HfModel& m, const std::string& key, const Json& value) {
    if (key == "id") m.id = read_text(value);
    else if (key == "downloads") m.downloads = read_hub_count(value);
    else if (key == "likes") m.likes = read_hub_count(value);
    else if (key == "tags") m.tags = read_text_list(value);
    else if (key == "createdAt") m.created_at = read_text(value);
    else if (key == "lastModified") m.last_modified = read_text(value);
  });
}

std::vector<HfFile> parse_tree_answer(std::string_view body) {
  return parse_list<HfFile>(body, "HfFile", [](HfFile& f, const std::string& key, const Json& value) {
    if (key == "path") f.path = read_text(value);
    else if (key == "size") f.size = read_hub_count(value);
    else if (key == "type") f.type = read_text(value);
  });
}

std::vector<RegistryModel> registry_search(HttpClient& client, const std::string& query, std::uint32_t offset) {
  // The word is joined to the query before encoding, so "llama" searches for "llama gguf" and a
  // "&" in the query cannot start another parameter.
  const std::string text = query.empty() ? std::string("gguf") : query + " gguf";
  const std::string url = hf_url() + "/api/models?search=" + percent_encode(text) +
                          "&filter=gguf&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=30&offset=" +
                          std::to_string(offset);
  const std::string body = fetch(client, url, "Failed to fetch HuggingFace models: ");
  std::vector<HfModel> items;
  try {
    items = parse_search_answer(body);
  } catch (const JsonError& e) {
    throw CommandError(std::string("Failed to parse HuggingFace response: ") + e.what());
  }
  std::vector<RegistryModel> out;
  for (auto& item : items) {
    // `offset` was applied by the hub before this filter, so a page may hold fewer than 30 models
    // although more follow.
    if (std::find(item.tags.begin(), item.tags.end(), "gguf") == item.tags.end()) continue;
    RegistryModel model;
    model.name = extract_display_name(item.id);
    model.description = make_description(item.tags, item.id);
    // `id` and `tags` are moved out only after the name and description have been made from them;
    // moving them earlier would leave those texts without their source.
    model.repo_id = std::move(item.id);
    model.downloads = item.downloads;
    model.likes = item.likes;
    model.tags = std::move(item.tags);
    model.updated = item.last_modified.empty() ? std::move(item.created_at) : std::move(item.last_modified);
    out.push_back(std::move(model));
  }
  return out;
}

std::vector<ModelVariant> registry_model_tags(HttpClient& client, const std::string& repo_id) {
  check_repo_id(repo_id);
  const std::string body = fetch(client, hf_url() + "/api/models/" + repo_id + "/tree/main", "Failed to fetch model files: ");
  std::vector<HfFile> files;
  try {
    files = parse_tree_answer(body);
  } catch (const JsonError& e) {
    throw CommandError(std::string("Failed to parse file listing: ") + e.what());
  }
  std::vector<ModelVariant> out;
  for (auto& file : files) {
    // Size 0 also stands for a missing or unusable size, so such files are left out too.
    if (file.type != "file" || file.size == 0 || !has_gguf_extension(file.path)) continue;
    // Only what a download takes is offered (a name in a sub-folder never is).
    if (refuse_download_file_name(file.path)) continue;
    ModelVariant variant;
    // Must read the path before the next line moves it away.
    variant.quantization = extract_quantization(file.path);
    variant.filename = std::move(file.path);
    variant.size = file.size;
    out.push_back(std::move(variant));
  }
  // Smallest file first; files of equal size keep the hub's order.
  std::stable_sort(out.begin(), out.end(), [](const ModelVariant& a, const ModelVariant& b) { return a.size < b.size; });
  return out;
}

}  // namespace kestrune
