// Secret redaction in a release manifest. A document's kind is read by parsing it as YAML, so
// quoting, comments, flow style and JSON all count; a line match would let those leak. Secret
// documents keep their layout and keys (values replaced line by line), and the result is parsed
// again to prove no value is left. Anything that cannot be proved clean is hidden whole.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "brookvault/k8s_helm_service.hpp"
#include "brookvault/k8s_helm_text.hpp"

namespace nebrix::k8s_helm_service {
namespace {

using helm_text::lines_of;
using helm_text::trim;
using helm_text::trim_start;

// Bounds that keep the recursive YAML parser's stack small: the column where a line's content
// starts (block nesting, "- " entries included) and the depth of flow brackets.
constexpr std::size_t max_block_column = 256;
constexpr int max_flow_depth = 64;
// A document larger than this is not parsed at all.
constexpr std::size_t max_parsed_document = std::size_t{16} << 20;

constexpr std::string_view hidden_whole =
    "# <redacted — use Reveal>: this document may hold Secret values that could not be hidden "
    "key by key, so all of it is hidden.\n";

enum class Verdict : std::uint8_t { plain, secret, hide_whole };

// No kind can read as Secret without the word itself, or an escape in a double-quoted text.
bool may_be_secret(std::string_view doc) {
  return doc.find("Secret") != std::string_view::npos || doc.find('\\') != std::string_view::npos;
}

// Brackets are counted everywhere, also inside quotes: over-counting only hides more.
bool nesting_within_bounds(std::string_view doc) {
  int flow = 0;
  for (auto line : lines_of(doc)) {
    std::size_t col = 0;
    while (col < line.size()) {
      char c = line[col];
      if (c == ' ' || c == '\t') {
        ++col;
      } else if ((c == '-' || c == '?' || c == ':') &&
                 (col + 1 == line.size() || line[col + 1] == ' ' || line[col + 1] == '\t')) {
        col += 1;
      } else {
        break;
      }
    }
    if (col > max_block_column) {
      return false;
    }
    for (char c : line) {
      if (c == '[' || c == '{') {
        if (++flow > max_flow_depth) {
          return false;
        }
      } else if ((c == ']' || c == '}') && flow > 0) {
        --flow;
      }
    }
  }
  return true;
}

// Every YAML document in the text: a "--- # comment" line is no separator for the split, but a
// YAML reader starts a new document there, and a Secret behind it must not go unseen.
std::optional<std::vector<YAML::Node>> parse(std::string_view doc) {
  if (doc.size() > max_parsed_document || !nesting_within_bounds(doc)) {
    return std::nullopt;
  }
  try {
    return YAML::LoadAll(std::string(doc));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_key(const YAML::Node& key, std::string_view name) {
  return key.IsScalar() && key.Scalar() == name;
}

bool is_secret(const YAML::Node& node) {
  if (!node.IsMap()) {
    return false;
  }
  // Every "kind" entry counts: with a duplicate key, some reader may take either.
  for (const auto& kv : node) {
    if (is_key(kv.first, "kind") && kv.second.IsScalar() && kv.second.Scalar() == "Secret") {
      return true;
    }
  }
  return false;
}

Verdict classify(std::string_view doc) {
  if (!may_be_secret(doc)) {
    return Verdict::plain;
  }
  auto nodes = parse(doc);
  if (!nodes) {
    return Verdict::hide_whole;
  }
  auto verdict = Verdict::plain;
  try {
    for (const auto& node : *nodes) {
      if (is_secret(node)) {
        // Line by line only when the piece is that one Secret.
        verdict = nodes->size() == 1 ? Verdict::secret : Verdict::hide_whole;
        continue;
      }
      if (!node.IsMap()) {
        continue;
      }
      for (const auto& kv : node) {
        if (!is_key(kv.first, "items") || !kv.second.IsSequence()) {
          continue;
        }
        for (const auto& item : kv.second) {
          if (is_secret(item)) {
            return Verdict::hide_whole;  // a List holding Secrets
          }
        }
      }
    }
  } catch (const std::exception&) {
    return Verdict::hide_whole;
  }
  return verdict;
}

bool placeholder(const YAML::Node& n) { return n.IsScalar() && n.Scalar() == redacted_placeholder; }

// The rewritten Secret holds no value under data or stringData.
bool proved_clean(std::string_view rewritten) {
  auto nodes = parse(rewritten);
  if (!nodes || nodes->size() != 1) {
    return false;
  }
  try {
    const auto& node = nodes->front();
    if (!node.IsMap()) {
      return false;
    }
    for (const auto& kv : node) {
      if (!is_key(kv.first, "data") && !is_key(kv.first, "stringData")) {
        continue;
      }
      const auto& v = kv.second;
      if (v.IsNull() || placeholder(v)) {
        continue;
      }
      if (!v.IsMap()) {
        return false;
      }
      for (const auto& entry : v) {
        if (!placeholder(entry.second)) {
          return false;
        }
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Keys of data and stringData stay, every value becomes the placeholder; lines that can only be
// part of a value are left out.
std::string rewrite_secret(std::string_view doc) {
  std::string out;
  bool in_data = false;
  std::optional<std::size_t> entry_indent;
  for (auto line : lines_of(doc)) {
    auto content = trim_start(line);
    auto indent = line.size() - content.size();
    if (indent == 0 && !content.empty()) {
      in_data = content.starts_with("data:") || content.starts_with("stringData:");
      entry_indent.reset();
      if (in_data) {
        auto colon = content.find(':');
        if (!trim(content.substr(colon + 1)).empty()) {
          out.append(content.substr(0, colon)).append(": ").append(redacted_placeholder);
          out += '\n';
          continue;
        }
      }
    } else if (!content.empty() && in_data) {
      bool comment = content.starts_with('#');
      if (!entry_indent && !comment) {
        entry_indent = indent;
      }
      auto colon = content.find(':');
      if (!comment && indent == entry_indent && colon != std::string_view::npos) {
        out.append(indent, ' ').append(content.substr(0, colon)).append(": ");
        out.append(redacted_placeholder);
        out += '\n';
      }
      continue;
    }
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace

Redaction redact_manifest(std::string_view manifest) {
  if (!may_be_secret(manifest)) {
    return {std::string(manifest), false};
  }
  auto docs = split_yaml_documents(manifest);
  bool hid = false;
  for (auto& doc : docs) {
    switch (classify(doc)) {
      case Verdict::plain:
        break;
      case Verdict::secret: {
        auto rewritten = rewrite_secret(doc);
        doc = proved_clean(rewritten) ? std::move(rewritten) : std::string(hidden_whole);
        hid = true;
        break;
      }
      case Verdict::hide_whole:
        doc = std::string(hidden_whole);
        hid = true;
        break;
    }
  }
  if (!hid) {
    return {std::string(manifest), false};
  }
  std::string out;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) {
      out += "---\n";
    }
    out += docs[i];
  }
  return {std::move(out), true};
}

}  // namespace nebrix::k8s_helm_service
