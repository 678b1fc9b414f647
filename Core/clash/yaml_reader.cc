#include "clash/yaml_reader.h"

#include <yaml.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vindle::yaml {

namespace {

struct ParserCloser {
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    delete parser;
  }
};

struct EventHolder {
  yaml_event_t event{};
  bool live = false;
  ~EventHolder() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

std::string markText(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

std::string parserError(const yaml_parser_t& parser) {
  std::string out;
  if (parser.context) {
    out += parser.context;
    out += " at " + markText(parser.context_mark) + ": ";
  }
  out += parser.problem ? parser.problem : "unknown YAML error";
  if (parser.error != YAML_READER_ERROR) {
    out += " at " + markText(parser.problem_mark);
  } else {
    out += " at byte " + std::to_string(parser.problem_offset);
  }
  return out;
}


Style scalarStyle(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_PLAIN_SCALAR_STYLE: return Style::plain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::singleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::doubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::folded;
    default: return Style::plain;
  }
}

// One collection being read.
struct Frame {
  Kind kind = Kind::sequence;
  Style style = Style::block;
  Tag tag;
  std::string anchor;
  std::int64_t line = 0;
  std::vector<NodePtr> items;
  std::vector<Pair> pairs;
  NodePtr pendingKey;
};

class Composer {
 public:
  explicit Composer(const ReadLimits& limits) : limits_(limits) {}

  // False with `error_` set when a cap is passed or an alias is unknown.
  bool handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        const auto& s = event.data.scalar;
        NodePtr node = Node::scalar(std::string(reinterpret_cast<const char*>(s.value), s.length), tagOf(s.tag),
                                    scalarStyle(s.style), static_cast<std::int64_t>(event.start_mark.line) + 1);
        remember(s.anchor, node);
        return attach(std::move(node));
      }
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end()) {
          error_ = "found undefined alias \"" + name + "\" at " + markText(event.start_mark);
          return false;
        }
        // What an alias adds is counted against the cap: nodes the text
        // itself holds are bounded by its size already.
        expanded_ += found->second->weight;
        if (expanded_ > limits_.maxNodes) return tooMany();
        return attach(found->second);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (frames_.size() >= limits_.maxDepth) {
          error_ = "the document nests deeper than " + std::to_string(limits_.maxDepth) + " levels at " +
                   markText(event.start_mark);
          return false;
        }
        Frame frame;
        bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        frame.kind = sequence ? Kind::sequence : Kind::mapping;
        const yaml_char_t* anchor = sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
        const yaml_char_t* tag = sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag;
        bool flow = sequence ? event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                             : event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        frame.style = flow ? Style::flow : Style::block;
        frame.tag = tagOf(tag);
        if (anchor) frame.anchor = reinterpret_cast<const char*>(anchor);
        frame.line = static_cast<std::int64_t>(event.start_mark.line) + 1;
        frames_.push_back(std::move(frame));
        return true;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        frame.items.shrink_to_fit();
        frame.pairs.shrink_to_fit();
        NodePtr node = frame.kind == Kind::sequence
                           ? Node::sequence(std::move(frame.items), frame.style, frame.line, std::move(frame.tag))
                           : Node::mapping(std::move(frame.pairs), frame.style, frame.line, std::move(frame.tag));
        if (!frame.anchor.empty()) anchors_[frame.anchor] = node;
        return attach(std::move(node));
      }
      default:
        return true;
    }
  }

  NodePtr root() const { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Nodes with the same tag share one copy of it.
  Tag tagOf(const yaml_char_t* tag) {
    if (!tag) return {};
    std::string text = reinterpret_cast<const char*>(tag);
    auto found = tags_.find(text);
    if (found != tags_.end()) return found->second;
    Tag shared(text);
    tags_.emplace(std::move(text), shared);
    return shared;
  }

  void remember(const yaml_char_t* anchor, const NodePtr& node) {
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = node;
  }

  bool attach(NodePtr node) {
    if (frames_.size() + node->height > limits_.maxDepth + 1) {
      error_ = "the document nests deeper than " + std::to_string(limits_.maxDepth) + " levels through its aliases";
      return false;
    }
    if (frames_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& parent = frames_.back();
    if (parent.kind == Kind::sequence) {
      parent.items.push_back(std::move(node));
    } else if (!parent.pendingKey) {
      parent.pendingKey = std::move(node);
    } else {
      parent.pairs.emplace_back(std::move(parent.pendingKey), std::move(node));
      parent.pendingKey.reset();
    }
    return true;
  }

  bool tooMany() {
    error_ = "the document expands to more than " + std::to_string(limits_.maxNodes) + " nodes through its aliases";
    return false;
  }

  const ReadLimits& limits_;
  std::vector<Frame> frames_;
  std::unordered_map<std::string, NodePtr> anchors_;
  std::unordered_map<std::string, Tag> tags_;
  NodePtr root_;
  std::uint64_t expanded_ = 0;  // nodes brought in by aliases, expanded
  std::string error_;
};

}  // namespace

ReadResult read(std::string_view text, const ReadLimits& limits) {
  ReadResult result;
  if (text.size() > limits.maxBytes) {
    result.status = ReadResult::Status::failed;
    result.error = "the text is larger than " + std::to_string(limits.maxBytes >> 20) + " MiB";
    return result;
  }
  std::unique_ptr<yaml_parser_t, ParserCloser> parser(new yaml_parser_t{});
  if (!yaml_parser_initialize(parser.get())) {
    result.status = ReadResult::Status::failed;
    result.error = "out of memory";
    return result;
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());

  Composer composer(limits);
  int documents = 0;
  EventHolder holder;
  for (;;) {
    holder.reset();
    if (!yaml_parser_parse(parser.get(), &holder.event)) {
      result.status = ReadResult::Status::failed;
      result.error = parserError(*parser);
      return result;
    }
    holder.live = true;
    yaml_event_type_t type = holder.event.type;
    if (type == YAML_STREAM_END_EVENT) break;
    if (type == YAML_DOCUMENT_START_EVENT && ++documents > 1) {
      result.status = ReadResult::Status::failed;
      result.error = "expected a single document in the stream, but found another document at " +
                     markText(holder.event.start_mark);
      return result;
    }
    if (!composer.handle(holder.event)) {
      result.status = ReadResult::Status::failed;
      result.error = composer.error();
      return result;
    }
  }
  if (!composer.root()) {
    result.status = ReadResult::Status::empty;
    return result;
  }
  result.status = ReadResult::Status::document;
  result.root = composer.root();
  return result;
}

}  // namespace vindle::yaml
