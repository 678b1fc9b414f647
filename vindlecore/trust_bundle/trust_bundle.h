// Trust in the certificates of a PEM bundle file (the system's CA bundle,
// about 140 roots) without holding them parsed. Loaded the usual way, every
// root of the file becomes an X509 object of its own for as long as the
// store lives: about 2 MiB in each process that makes one, though a chain
// ends at one root. Here the file is read once into an index (each root's
// subject hash and its DER bytes, about 200 KiB), and a verification parses
// only the roots its chain names as issuers, through the store's issuer
// callback; they are freed with the verification.
//
// The index is made again when a store is asked for and the file's text has
// changed: stores made before that trust the new text too.
#pragma once

#include <openssl/base.h>

#include <cstddef>
#include <string>

namespace vc::trust {

// A store that trusts every certificate of the PEM file `path`, and only
// them. nullptr, with "<reason>" in `error` (when given), when the file
// cannot be read, holds no certificate or holds a block that does not
// parse: as the usual loading refuses such a file, so does this one.
bssl::UniquePtr<X509_STORE> bundle_store(const std::string& path, std::string* error = nullptr);

// How many certificates the index of `path` holds now (0 when no store of
// that file has been made yet), and how many bytes it keeps.
struct IndexFigures {
  std::size_t certificates = 0;
  std::size_t bytes = 0;
};
IndexFigures index_figures(const std::string& path);

}  // namespace vc::trust
