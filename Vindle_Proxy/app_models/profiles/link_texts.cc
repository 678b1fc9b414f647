#include "app_models/profiles/link_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

struct LinkTexts {
  Q_DECLARE_TR_FUNCTIONS(LinkTexts)
};

}  // namespace

QString deepLinkImportErrorText(const DeepLinkImportError& error) {
  using K = DeepLinkImportError::Kind;
  const QString payload = QString::fromStdString(error.payload);
  switch (error.kind) {
    case K::unsupportedScheme: return LinkTexts::tr("Vindle Proxy can\u2019t import from \u201C%1://\u201D links.").arg(payload);
    case K::unknownType: return LinkTexts::tr("This import link asks for an unknown type \u201C%1\u201D.").arg(payload);
    case K::missingURL: return LinkTexts::tr("This import link doesn\u2019t include a \u201Curl\u201D to import.");
    case K::malformedURL: return LinkTexts::tr("The address in this import link isn\u2019t a valid URL.");
    case K::subscriptionRequiresHTTP: return LinkTexts::tr("A subscription must be an http:// or https:// address.");
  }
  return {};
}

namespace {

// The word for a field a link lacks ("psk" reads "pre-shared key").
QString linkFieldText(const std::string& key) {
  QString lower = QString::fromStdString(key).toLower();
  if (lower == QLatin1String("uuid")) return LinkTexts::tr("user ID");
  if (lower == QLatin1String("psk")) return LinkTexts::tr("pre-shared key");
  if (lower == QLatin1String("privatekey")) return LinkTexts::tr("private key");
  if (lower == QLatin1String("password")) return LinkTexts::tr("password");
  if (lower == QLatin1String("auth")) return LinkTexts::tr("credentials");
  if (lower == QLatin1String("server")) return LinkTexts::tr("server address");
  if (lower == QLatin1String("user")) return LinkTexts::tr("username");
  if (lower == QLatin1String("port")) return LinkTexts::tr("port");
  if (lower == QLatin1String("publickey")) return LinkTexts::tr("peer public key");
  return QString::fromStdString(key);
}

}  // namespace

QString schemeRefusalText(SchemeRefusal refusal, const QString& name) {
  switch (refusal) {
    case SchemeRefusal::unsupportedYet: return LinkTexts::tr("%1 isn't supported yet.").arg(name);
    case SchemeRefusal::unrecognized: return LinkTexts::tr("Vindle Proxy doesn't recognize this link type.");
  }
  return {};
}

QString shareLinkErrorText(const URIParserError& error) {
  using K = URIParserError::Kind;
  const QString first = QString::fromStdString(error.first());
  switch (error.kind()) {
    case K::unsupportedScheme: return LinkTexts::tr("Unrecognized link type \u201C%1\u201D.").arg(first);
    case K::unsupportedProtocol:
      return LinkTexts::tr("%1 isn't supported. %2")
          .arg(first, error.refusal() ? schemeRefusalText(*error.refusal(), first)
                                      : QString::fromStdString(error.storedReason()));
    case K::invalidFormat: return LinkTexts::tr("This server link is incomplete or malformed.");
    case K::missingRequiredField:
      return LinkTexts::tr("This server link is missing its %1.").arg(linkFieldText(error.first()));
    case K::emptyInput: return LinkTexts::tr("This doesn't look like a server link.");
    case K::invalidBase64: return LinkTexts::tr("This server link is corrupted (invalid encoding).");
    case K::invalidJSON: return LinkTexts::tr("This server link contains invalid data.");
    case K::invalidHost: return LinkTexts::tr("This server link has no valid address.");
    case K::invalidPort: return LinkTexts::tr("This server link has no valid port.");
  }
  return {};
}

QString shareLinkRecoveryText(const URIParserError& error) {
  using K = URIParserError::Kind;
  switch (error.kind()) {
    case K::unsupportedScheme: return LinkTexts::tr("Double-check you copied the whole link, or add this server manually.");
    case K::unsupportedProtocol: return LinkTexts::tr("Pick a server that uses a supported protocol, or add it manually.");
    case K::invalidFormat:
    case K::invalidBase64:
    case K::invalidJSON: return LinkTexts::tr("Re-copy the link from its source and try again.");
    case K::missingRequiredField:
    case K::invalidHost:
    case K::invalidPort: return LinkTexts::tr("Ask your provider for a complete link, or enter the details manually.");
    case K::emptyInput:
      return LinkTexts::tr("Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://.");
  }
  return {};
}

}  // namespace vindle::app
