#include "clash/yaml_writer.h"

#include <yaml.h>

#include <memory>

#include "clash/yaml_resolver.h"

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

yaml_char_t* tagOrNull(const std::string& tag) { return tag.empty() ? nullptr : chars(tag); }

// The standard tag a scalar's plain form reads as, for the types whose tag the
// writer may leave implicit.
std::string_view plainTag(std::string_view text) {
  switch (resolvePlain(text)) {
    case PlainType::null: return kNullTag;
    case PlainType::boolean: return kBoolTag;
    case PlainType::integer: return kIntTag;
    case PlainType::floating: return kFloatTag;
    case PlainType::text: return kStrTag;
    default: return {};
  }
}

class Writer {
 public:
  explicit Writer(yaml_emitter_t* emitter) : emitter_(emitter) {}

  bool node(const Node& node) {
    switch (node.kind) {
      case Kind::scalar: return scalar(node);
      case Kind::sequence: {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, tagOrNull(node.tag), node.tag.empty() ? 1 : 0,
                                             node.style == Style::flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_ANY_SEQUENCE_STYLE);
        if (!emit(event)) return false;
        for (const NodePtr& item : node.items) {
          if (!this->node(*item)) return false;
        }
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      }
      case Kind::mapping: {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, tagOrNull(node.tag), node.tag.empty() ? 1 : 0,
                                            node.style == Style::flow ? YAML_FLOW_MAPPING_STYLE : YAML_ANY_MAPPING_STYLE);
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
  bool scalar(const Node& node) {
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
    std::string_view readsAs = plainTag(node.text);
    if (node.tag.empty()) {
      // A plain scalar of the source means what its plain form means; a text
      // built in memory may stay plain only when it reads back as text.
      plainImplicit = node.style == Style::plain || readsAs == kStrTag ? 1 : 0;
      quotedImplicit = 1;
    } else if (node.tag == readsAs) {
      plainImplicit = 1;
      quotedImplicit = node.tag == kStrTag ? 1 : 0;
      if (node.tag != kStrTag) style = YAML_PLAIN_SCALAR_STYLE;
    } else if (node.tag == kStrTag) {
      quotedImplicit = 1;
      if (style == YAML_PLAIN_SCALAR_STYLE) style = YAML_ANY_SCALAR_STYLE;
    }
    yaml_event_t event;
    if (!yaml_scalar_event_initialize(&event, nullptr, tagOrNull(node.tag), chars(node.text),
                                      static_cast<int>(node.text.size()), plainImplicit, quotedImplicit, style)) {
      return false;
    }
    return emit(event);
  }

  bool emit(yaml_event_t& event) { return yaml_emitter_emit(emitter_, &event) != 0; }

  yaml_emitter_t* emitter_;
};

}  // namespace

WriteResult write(const NodePtr& root) {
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
  ok = ok && Writer(emitter.get()).node(root ? *root : *Node::emptyMapping());
  ok = ok && yaml_document_end_event_initialize(&event, 1) && yaml_emitter_emit(emitter.get(), &event) &&
       yaml_stream_end_event_initialize(&event) && yaml_emitter_emit(emitter.get(), &event) &&
       yaml_emitter_flush(emitter.get());
  if (!ok) {
    result.error = emitter->problem ? emitter->problem : "the YAML writer failed";
    return result;
  }
  // libyaml leaves the last line open after some scalars; a text file ends
  // with a line break.
  if (!out.empty() && out.back() != '\n') out += '\n';
  result.text = std::move(out);
  return result;
}

}  // namespace vindle::yaml
