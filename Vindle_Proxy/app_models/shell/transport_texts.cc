#include "app_models/shell/transport_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

struct TransportTexts {
  Q_DECLARE_TR_FUNCTIONS(TransportTexts)
};

QString word(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The system's own description where the kind has no better words, or a
// sentence of its own when the system gave none.
QString systemOr(const net::HttpError& error, const QString& otherwise) {
  return error.systemText.empty() ? otherwise : word(error.systemText);
}

}  // namespace

QString httpErrorText(const net::HttpError& error) {
  using C = net::HttpErrorCode;
  using Cause = net::HttpErrorCause;
  switch (error.code) {
    case C::invalidURL:
      if (error.cause == Cause::unsupportedMethod)
        return TransportTexts::tr("Only GET, HEAD, POST, PUT and DELETE are supported.");
      if (error.cause == Cause::bodyNotCarried)
        return TransportTexts::tr("A %1 request carries no body.").arg(word(error.method));
      if (error.cause == Cause::notHttpsBase) return TransportTexts::tr("not an https base address");
      return TransportTexts::tr("unsupported URL");
    case C::cannotResolve: return systemOr(error, TransportTexts::tr("The name could not be resolved."));
    case C::cannotConnect:
      if (error.cause == Cause::socketNotMarked)
        return TransportTexts::tr("cannot mark the socket: %1").arg(word(error.systemText));
      return systemOr(error, TransportTexts::tr("The connection could not be made."));
    case C::tlsFailed:
      if (error.cause == Cause::trustNotLoaded)
        return TransportTexts::tr("cannot load trusted certificates: %1").arg(word(error.systemText));
      if (error.cause == Cause::noPinnedKey)
        return TransportTexts::tr("No certificate of %1 holds a pinned key.").arg(word(error.host));
      return systemOr(error, TransportTexts::tr("The secure connection failed."));
    case C::timedOut: return TransportTexts::tr("The request timed out.");
    case C::cancelled: return TransportTexts::tr("The request was cancelled.");
    case C::badResponse:
      if (error.cause == Cause::tooLarge) return TransportTexts::tr("The response is too large.");
      if (error.cause == Cause::bodyFileNotMade)
        return TransportTexts::tr("cannot create the body file: %1").arg(word(error.systemText));
      return systemOr(error, TransportTexts::tr("The response is not HTTP."));
    case C::connectionLost:
      if (error.cause == Cause::endedEarly) return TransportTexts::tr("The response ended early.");
      return systemOr(error, TransportTexts::tr("The connection was lost."));
    case C::addressRefused: return TransportTexts::tr("The address of %1 is not allowed.").arg(word(error.host));
  }
  return word(error.systemText);
}

QString fetchErrorText(const net::FetchError& error) {
  using C = net::FetchErrorCode;
  using Cause = net::FetchErrorCause;
  switch (error.code) {
    case C::invalidURL:
      if (error.cause == Cause::headerLineBreak) return TransportTexts::tr("A request header holds a line break.");
      if (error.cause == Cause::unsupportedMethod) return TransportTexts::tr("unsupported method");
      if (error.cause == Cause::bodyNotCarried)
        return TransportTexts::tr("A %1 request carries no body.").arg(word(error.method));
      return TransportTexts::tr("not a valid URL");
    case C::redirectRefused:
      if (error.cause == Cause::toPlainHttp) return TransportTexts::tr("The server redirected from https to http.");
      if (error.cause == Cause::toAnotherSite) return TransportTexts::tr("The server redirected to another site.");
      return TransportTexts::tr("The server redirected to an address that is not http(s).");
    case C::tooManyRedirects: return TransportTexts::tr("Too many redirects.");
    case C::tooLarge: return TransportTexts::tr("The response is too large.");
    case C::badEncoding: return TransportTexts::tr("The response's content encoding could not be decoded.");
    case C::transport: break;
  }
  if (error.http) return httpErrorText(*error.http);
  return TransportTexts::tr("The connection was lost.");
}

QString transportText(std::string_view stored) {
  if (auto error = net::FetchError::fromStored(stored)) return fetchErrorText(*error);
  return word(stored);
}

std::string transportWords(std::string_view stored) { return transportText(stored).toStdString(); }

QStringList withTransportTexts(QStringList lines) {
  for (QString& line : lines) {
    const std::string text = line.toStdString();
    auto at = net::storedFailureIn(text);
    if (at == std::string::npos) continue;
    line = word(std::string_view(text).substr(0, at)) + transportText(std::string_view(text).substr(at));
  }
  return lines;
}

}  // namespace vindle::app
