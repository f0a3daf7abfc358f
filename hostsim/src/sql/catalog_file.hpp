// The committed catalog shared by the server's sessions and kept across restarts: one
// MessagePack file in the data directory, read at each transaction's start and replaced whole (written
// aside, then renamed) at each commit that changed it.
#pragma once

#include <optional>
#include <string>

#include "catalog_state.hpp"

namespace hostsim::sql {

struct StoredCatalog {
  CatalogState catalog;
  Oid next_oid;
};

// Holds the file's lock (a lock file beside it) while alive, so that commits of several
// sessions read, merge and write one after the other. Without a data directory it does nothing.
class CatalogFileLock {
 public:
  CatalogFileLock();
  ~CatalogFileLock();
  CatalogFileLock(const CatalogFileLock&) = delete;
  CatalogFileLock& operator=(const CatalogFileLock&) = delete;

 private:
  int fd_ = -1;
};

// The file's bytes; absent without a data directory or before the first commit.
std::optional<std::string> read_catalog_text();
// Absent (with a WARNING) when the bytes are not a catalog.
std::optional<StoredCatalog> parse_catalog(const std::string& text);
std::string catalog_text(const CatalogState& catalog, Oid next_oid);
// Does nothing without a data directory; a failure is a WARNING.
void write_catalog_text(const std::string& text);

}  // namespace hostsim::sql
