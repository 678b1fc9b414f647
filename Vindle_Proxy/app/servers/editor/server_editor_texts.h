#pragma once

// What the server editor shows for its model's words: field titles and
// choices the model names in English, and what a failed check says.

#include <QString>

#include <string>

#include "app_models/servers/editor/server_editor_model.h"

namespace vindle::app {

// A field title or choice of the editor's model as shown ("Private Key",
// "None"); names (UUID, PSK, TCP, WebSocket, TLS, REALITY) stay as they are.
QString editorText(const std::string& word);

// What a failed check says beside its field ("Host is required.").
QString fieldErrorText(const FieldError& error);

}  // namespace vindle::app
