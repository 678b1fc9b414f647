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

}  // namespace vindle::app
