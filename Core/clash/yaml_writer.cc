#include "clash/yaml_writer.h"

#include <yaml.h>

#include <memory>
#include <unordered_map>

#include "clash/yaml_resolver.h"
#include "support/url.h"

namespace vindle::yaml {

namespace {

struct EmitterCloser {
  void operator()(yaml_emitter_t* emitter) const {
    yaml_emitter_delete(emitter);
    delete emitter;
  }
};

int appendOutput(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

yaml_char_t* chars(const std::string& text) {
  return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

yaml_char_t* tagOrNull(const Tag& tag) {
  return tag.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag.c_str()));
}

// The standard tag a scalar's plain form reads as.
std::string_view plainTag(std::string_view text) {
  switch (resolvePlain(text)) {
    case PlainType::null: return kNullTag;
    case PlainType::boolean: return kBoolTag;
    case PlainType::integer: return kIntTag;
    case PlainType::floating: return kFloatTag;
    case PlainType::timestamp: return "tag:yaml.org,2002:timestamp";
    case PlainType::special: return text == "<<" ? kMergeTag : "tag:yaml.org,2002:value";
    case PlainType::text: return kStrTag;
  }
  return kStrTag;
}

// A scalar whose meaning needs its plain form: untagged and plain in the
// source and not reading as text, or tagged with the very type its plain form
// reads as.
bool keepsPlainMeaning(const Node& node) {
  if (node.kind != Kind::scalar) return false;
  std::string_view readsAs = plainTag(node.text);
  if (readsAs == kStrTag) return false;
  if (node.tag.empty()) return node.style == Style::plain;
  return node.tag == readsAs;
}

// Flow style quotes a plain scalar holding a flow indicator ("1:30").
bool flowWouldQuote(const Node& node) {
  return keepsPlainMeaning(node) && node.text.find_first_of(",[]{}:?#") != std::string::npos;
}

class Writer {
 public:
  // `list`, when given, is the sequence whose `count` items come from
  // `produce`, one at a time; `output` is where the emitter's text goes.
  Writer(yaml_emitter_t* emitter, std::string& output, const Node* list, size_t count,
         const std::function<NodePtr(size_t)>& produce)
      : emitter_(emitter), output_(output), list_(list), listCount_(count), produce_(produce) {}

  bool node(const Node& node) {
    switch (node.kind) {
      case Kind::scalar: return scalar(node);
      case Kind::sequence: {
        yaml_event_t event;
        if (&node == list_) return producedList(node);
        bool flow = node.style == Style::flow && !holdsQuotedByFlow(node);
        yaml_sequence_start_event_initialize(&event, nullptr, tagOrNull(node.tag), node.tag.empty() ? 1 : 0,
                                             flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_ANY_SEQUENCE_STYLE);
        if (!emit(event)) return false;
        for (const NodePtr& item : node.items()) {
          if (!this->node(*item)) return false;
        }
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      }
      case Kind::mapping: {
        yaml_event_t event;
        bool flow = node.style == Style::flow && !holdsQuotedByFlow(node);
        yaml_mapping_start_event_initialize(&event, nullptr, tagOrNull(node.tag), node.tag.empty() ? 1 : 0,
                                            flow ? YAML_FLOW_MAPPING_STYLE : YAML_ANY_MAPPING_STYLE);
        if (!emit(event)) return false;
        for (const Pair& pair : resolvedPairs(node)) {
          if (!this->node(*pair.first) || !this->node(*pair.second)) return false;
        }
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      }
    }
    return false;
  }

 private:
  // Whether a collection's subtree holds a scalar that flow style would
  // quote; such a collection is written in block style. Answers are kept per
  // node, so shared subtrees are looked at once.
  bool holdsQuotedByFlow(const Node& node) {
    auto known = quotedByFlow_.find(&node);
    if (known != quotedByFlow_.end()) return known->second;
    bool found = false;
    if (node.kind == Kind::scalar) {
      found = flowWouldQuote(node);
    } else if (node.kind == Kind::sequence) {
      for (const NodePtr& item : node.items()) {
        if ((found = holdsQuotedByFlow(*item))) break;
      }
    } else {
      for (const Pair& pair : resolvedPairs(node)) {
        if ((found = holdsQuotedByFlow(*pair.first) || holdsQuotedByFlow(*pair.second))) break;
      }
    }
    quotedByFlow_.emplace(&node, found);
    return found;
  }

  bool scalar(const Node& node) {
    if (!isValidUTF8(node.text) || !isValidUTF8(node.tag.view())) {
      problem_ = "a text is not valid UTF-8";
      return false;
    }
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
    switch (node.style) {
      case Style::plain: style = YAML_PLAIN_SCALAR_STYLE; break;
      case Style::singleQuoted: style = YAML_SINGLE_QUOTED_SCALAR_STYLE; break;
      case Style::doubleQuoted: style = YAML_DOUBLE_QUOTED_SCALAR_STYLE; break;
      case Style::literal: style = YAML_LITERAL_SCALAR_STYLE; break;
      case Style::folded: style = YAML_FOLDED_SCALAR_STYLE; break;
      default: break;
    }
    int plainImplicit = 0;
    int quotedImplicit = 0;
    std::string_view text = node.text;
    std::string_view readsAs = plainTag(text);
    if (keepsPlainMeaning(node)) {
      // A scalar whose meaning rests on its plain form (a number, a Boolean,
      // a null) is written plain; the collections around it were put in block
      // style where flow style would have forced quotes. An empty null is
      // written "~", which stays plain everywhere.
      if (text.empty()) text = "~";
      plainImplicit = 1;
      quotedImplicit = node.tag.empty() ? 1 : 0;
      style = YAML_PLAIN_SCALAR_STYLE;
    } else if (node.tag.empty()) {
      // Text: plain only when it reads back as text.
      plainImplicit = readsAs == kStrTag ? 1 : 0;
      quotedImplicit = 1;
    } else if (node.tag == kStrTag) {
      quotedImplicit = 1;
      plainImplicit = readsAs == kStrTag ? 1 : 0;
      if (style == YAML_PLAIN_SCALAR_STYLE) style = YAML_ANY_SCALAR_STYLE;
    }
    yaml_event_t event;
    std::string value(text);
    if (!yaml_scalar_event_initialize(&event, nullptr, tagOrNull(node.tag), chars(value), static_cast<int>(value.size()),
                                      plainImplicit, quotedImplicit, style)) {
      return false;
    }
    return emit(event);
  }

  bool emit(yaml_event_t& event) { return yaml_emitter_emit(emitter_, &event) != 0; }

  // The list whose items come from a producer, one at a time.
  bool producedList(const Node& node) {
    yaml_event_t event;
    yaml_sequence_start_event_initialize(&event, nullptr, tagOrNull(node.tag), node.tag.empty() ? 1 : 0,
                                         YAML_ANY_SEQUENCE_STYLE);
    if (!emit(event)) return false;
    for (size_t i = 0; i < listCount_; ++i) {
      size_t before = output_.size();
      NodePtr item = produce_(i);
      if (!this->node(item ? *item : *Node::emptyMapping())) return false;
      // The item's nodes are let go; their addresses may come back.
      quotedByFlow_.clear();
      if (i == 0 && listCount_ > 1) {
        // Room for the rest, judged by the first item: the text is not
        // copied again and again as it grows.
        if (!yaml_emitter_flush(emitter_)) return false;
        output_.reserve(output_.size() + (output_.size() - before) * (listCount_ - 1) * 9 / 8);
      }
    }
    yaml_sequence_end_event_initialize(&event);
    return emit(event);
  }

 public:
  const std::string& problem() const { return problem_; }

 private:
  yaml_emitter_t* emitter_;
  std::string problem_;
  std::unordered_map<const Node*, bool> quotedByFlow_;
  std::string& output_;
  const Node* list_;
  size_t listCount_;
  const std::function<NodePtr(size_t)>& produce_;
};

}  // namespace

namespace {

WriteResult writeTree(const NodePtr& root, const Node* list, size_t count, const std::function<NodePtr(size_t)>& item) {
  WriteResult result;
  std::unique_ptr<yaml_emitter_t, EmitterCloser> emitter(new yaml_emitter_t{});
  if (!yaml_emitter_initialize(emitter.get())) {
    result.error = "out of memory";
    return result;
  }
  std::string out;
  yaml_emitter_set_output(emitter.get(), appendOutput, &out);
  yaml_emitter_set_canonical(emitter.get(), 0);
  yaml_emitter_set_indent(emitter.get(), 2);
  yaml_emitter_set_width(emitter.get(), 80);
  yaml_emitter_set_unicode(emitter.get(), 0);
  yaml_emitter_set_break(emitter.get(), YAML_LN_BREAK);

  yaml_event_t event;
  bool ok = yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) && yaml_emitter_emit(emitter.get(), &event) &&
            yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) &&
            yaml_emitter_emit(emitter.get(), &event);
  Writer writer(emitter.get(), out, list, count, item);
  ok = ok && writer.node(root ? *root : *Node::emptyMapping());
  ok = ok && yaml_document_end_event_initialize(&event, 1) && yaml_emitter_emit(emitter.get(), &event) &&
       yaml_stream_end_event_initialize(&event) && yaml_emitter_emit(emitter.get(), &event) &&
       yaml_emitter_flush(emitter.get());
  if (!ok) {
    result.error = !writer.problem().empty() ? writer.problem()
                   : emitter->problem       ? emitter->problem
                                            : "the YAML writer failed";
    return result;
  }
  // libyaml leaves the last line open after some scalars; a text file ends
  // with a line break.
  if (!out.empty() && out.back() != '\n') out += '\n';
  result.text = std::move(out);
  return result;
}

}  // namespace

WriteResult write(const NodePtr& root) { return writeTree(root, nullptr, 0, {}); }

WriteResult writeWithList(const NodePtr& root, const Node* list, size_t count,
                          const std::function<NodePtr(size_t)>& item) {
  if (!list || list->kind != Kind::sequence || list->style == Style::flow) {
    WriteResult result;
    result.error = "the produced list is not a block sequence";
    return result;
  }
  return writeTree(root, list, count, item);
}

}  // namespace vindle::yaml
