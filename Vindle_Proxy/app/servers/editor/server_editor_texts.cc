#include "app/servers/editor/server_editor_texts.h"

#include <QCoreApplication>

#include <string_view>
#include <utility>

namespace vindle::app {

namespace {

// The editor's texts keep the editor's context in the string tables.
class EditorTexts {
  Q_DECLARE_TR_FUNCTIONS(ServerEditorDialog)
};

// The label of the field a check names, as the form shows it.
QString labelOf(const FieldError& error) {
  const FieldSpec spec = FieldSpec::forType(error.protocol);
  const std::optional<std::string>& label = error.field == "uuid" ? spec.identityLabel : spec.secretLabel;
  return editorText(label.value_or(error.field));
}

}  // namespace

QString editorText(const std::string& word) {
  const std::pair<const char*, QString> texts[] = {
      {"Password", EditorTexts::tr("Password")},
      {"Password (optional)", EditorTexts::tr("Password (optional)")},
      {"Username", EditorTexts::tr("Username")},
      {"Username (optional)", EditorTexts::tr("Username (optional)")},
      {"Auth / Password", EditorTexts::tr("Auth / Password")},
      {"Private Key", EditorTexts::tr("Private Key")},
      {"Peer Public Key", EditorTexts::tr("Peer Public Key")},
      {"None", EditorTexts::tr("None")},
  };
  for (const auto& [english, shown] : texts) {
    if (word == english) return shown;
  }
  return QString::fromStdString(word);  // UUID, PSK, TCP, WebSocket, TLS, REALITY, ...
}

QString fieldErrorText(const FieldError& error) {
  if (error.field == "host") return EditorTexts::tr("Host is required.");
  if (error.field == "port") return EditorTexts::tr("Enter a valid port.");
  if (error.field == "method") {
    const std::string_view protocol = rawValue(error.protocol);
    return EditorTexts::tr("Encryption method is required for %1.")
        .arg(QString::fromUtf8(protocol.data(), qsizetype(protocol.size())));
  }
  if (error.field == "sshHostKey") {
    return EditorTexts::tr("Host key must be a SHA-256 fingerprint (SHA256:...) or a public key (ssh-ed25519 AAAA...).");
  }
  if (error.problem == FieldProblem::invalid) return EditorTexts::tr("%1 is not valid.").arg(labelOf(error));
  return EditorTexts::tr("%1 is required.").arg(labelOf(error));
}

}  // namespace vindle::app
