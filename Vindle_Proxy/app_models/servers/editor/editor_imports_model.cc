#include "app_models/servers/editor/editor_imports_model.h"

#include "app_models/profiles/link_texts.h"
#include "app_models/servers/cloud_server_reader.h"
#include "links/uri_parser.h"

namespace vindle::app {

EditorImportsModel::EditorImportsModel(DocumentFetcher* fetcher, QObject* parent)
    : QObject(parent), fetcher_(fetcher) {}

EditorImportsModel::~EditorImportsModel() { *alive_ = false; }

std::optional<QString> EditorImportsModel::applyScan(ServerForm& form, const std::optional<QString>& text) const {
  if (!text) return tr("No QR code was found in the picture.");
  try {
    form.applyImportedServer(URIParser::parse(text->toStdString()));
    return std::nullopt;
  } catch (const URIParserError& error) {
    const QString description = shareLinkErrorText(error);
    return description.isEmpty() ? tr("Couldn't import that link") : description;
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
}

void EditorImportsModel::importFromCloud(const QString& url,
                                         std::function<void(std::optional<ProxyServer>, QString)> done) {
  if (!fetcher_) {
    done(std::nullopt, tr("Invalid URL"));
    return;
  }
  if (!AddServerModel::isSubscriptionURL(url.trimmed())) {
    done(std::nullopt, tr("Invalid URL"));
    return;
  }
  if (importing_++ == 0) emit importingChanged(true);
  fetcher_->fetch(url.trimmed(), [this, alive = alive_, done = std::move(done)](std::optional<QByteArray> body,
                                                                                  QString error) {
    if (!*alive) return;
    if (--importing_ == 0) emit importingChanged(false);
    if (!body) {
      done(std::nullopt, error);
      return;
    }
    CloudReadResult read = readCloudServer(std::string_view(body->constData(), std::size_t(body->size())),
                                           Uuid::random());
    if (!read.server) {
      done(std::nullopt, QString::fromStdString(read.error));
      return;
    }
    done(std::move(read.server), QString());
  });
}

}  // namespace vindle::app
