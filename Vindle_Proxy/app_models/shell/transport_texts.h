#pragma once

// The words for a download or request that failed: Core reports the HTTP
// client's failure (and the download layer's above it) as a kind with its
// data; every screen that shows one words it here.

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/subscription_networking.h"

namespace vindle::app {

QString httpErrorText(const net::HttpError& error);
QString fetchErrorText(const net::FetchError& error);
// A failure kept as text (a provider's lastError, a list's last error): the
// kind it holds in words, or the text as it stands (the words an older build
// stored, or a transport's own description).
QString transportText(std::string_view stored);
// Lines that end in a failure kept as text ("<address>: <failure>"), each
// with its failure in words.
QStringList withTransportTexts(QStringList lines);
// transportText as UTF-8, for the words shared with the command line
// (vpn_texts) that take the failure's words from each program.
std::string transportWords(std::string_view stored);

}  // namespace vindle::app
