/*
 * Loads modules into the process and looks up their functions. A name is resolved to a path, the
 * key into a fixed table; a path not found there is opened, its magic block is compared with the
 * server's, _PG_init runs, and only then is it entered. Unloading runs _PG_fini but keeps the
 * entry and the mapping. Failures leave by an ERROR's long jump, so the paths in use at that point
 * are plain char buffers with no destructor to skip.
 */
#include "loader/library.hpp"

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config/settings.hpp"
#include "elog/raise.hpp"
#include "host/elog.h"
#include "host/fmgr.h"

namespace hostsim {
namespace {

constexpr int undefined_file = MAKE_SQLSTATE('5', '8', 'P', '0', '1');
constexpr int undefined_function = MAKE_SQLSTATE('4', '2', '8', '8', '3');

// Loaded modules of this process; plain C data, inherited by every forked child.
struct LoadedLibrary {
  char path[4096];
  void* handle;
  bool finished;  // _PG_fini has run
};
constexpr int max_libraries = 64;
LoadedLibrary libraries[max_libraries];
// Entries below this count are in use and none is ever removed, so pointers to them stay valid.
int library_count = 0;
char library_dir[4096] = ".";
bool preloading = false;

// A directory counts as absent; a symbolic link counts by its target.
bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name with a slash is a path; a bare name is looked up in the library directory, with
// ".so" added when the file has no such ending.
void resolve_path(const char* name, char* out, std::size_t size) {
  std::string path = std::strchr(name, '/') != nullptr ? name : std::string(library_dir) + "/" + name;
  // With the directory "/lib", "foo" gives "/lib/foo" if that file exists and "/lib/foo.so"
  // otherwise. Whether the second exists is left for dlopen to find out.
  if (!file_exists(path) && !path.ends_with(".so")) path += ".so";
  std::snprintf(out, size, "%s", path.c_str());
}

LoadedLibrary* find_loaded(const char* path) {
  for (int i = 0; i < library_count; ++i) {
    if (std::strcmp(libraries[i].path, path) == 0) return &libraries[i];
  }
  return nullptr;
}

// The first field that differs from this server's, for the refusal's detail; empty if none.
void describe_mismatch(const Pg_magic_struct& module, char* out, std::size_t size) {
  const Pg_magic_struct server{static_cast<int>(sizeof(Pg_magic_struct)), PG_VERSION_NUM_MAJOR, FUNC_MAX_ARGS,
                               INDEX_MAX_KEYS, NAMEDATALEN, 1, HOST_ABI_EXTRA};
  out[0] = '\0';
  // Length goes first: a block of another size may place the later fields elsewhere, so comparing
  // them would mean nothing.
  if (module.len != server.len) {
    std::snprintf(out, size, "Magic block has unexpected length %d (expected %d).", module.len, server.len);
  } else if (module.version != server.version) {
    // Dividing by 100 shows the major number: 1600 becomes 16.
    std::snprintf(out, size, "Server is version %d, library is version %d.", server.version / 100,
                  module.version / 100);
  } else if (std::memcmp(module.abi_extra, server.abi_extra, sizeof server.abi_extra) != 0) {
    // The precision stops the read at 32 bytes, as the module's array need not end in a zero byte.
    std::snprintf(out, size, "Server has ABI \"%s\", library has \"%.32s\".", server.abi_extra, module.abi_extra);
  } else if (module.funcmaxargs != server.funcmaxargs) {
    std::snprintf(out, size, "Server has FUNC_MAX_ARGS = %d, library has %d.", server.funcmaxargs, module.funcmaxargs);
  } else if (module.indexmaxkeys != server.indexmaxkeys) {
    std::snprintf(out, size, "Server has INDEX_MAX_KEYS = %d, library has %d.", server.indexmaxkeys,
                  module.indexmaxkeys);
  } else if (module.namedatalen != server.namedatalen) {
    std::snprintf(out, size, "Server has NAMEDATALEN = %d, library has %d.", server.namedatalen, module.namedatalen);
  } else if (module.float8byval != server.float8byval) {
    std::snprintf(out, size, "Server has FLOAT8PASSBYVAL = %s, library has %s.", "true",
                  module.float8byval != 0 ? "true" : "false");
  }
}

// Closes the module before reporting, so the texts must not point into it; check_magic passes
// literals and a buffer of its own.
[[noreturn]] void refuse(void* handle, const char* path, const char* message, const char* detail, const char* hint) {
  ::dlclose(handle);
  if (errstart(ERROR, nullptr)) {
    errcode(undefined_file);
    errmsg("incompatible library \"%s\": %s", path, message);
    if (detail != nullptr) errdetail("%s", detail);
    if (hint != nullptr) errhint("%s", hint);
    errfinish(__FILE_NAME__, __LINE__, nullptr);
  }
  // Reached only if errstart says no, since errfinish does not return at ERROR.
  raise_panic("an ERROR report was declined");
}

// Runs before _PG_init, so that function is not called in a module that fails the comparison.
void check_magic(void* handle, const char* path) {
  auto magic_function = reinterpret_cast<PGModuleMagicFunction>(::dlsym(handle, "Pg_magic_func"));
  if (magic_function == nullptr) {
    refuse(handle, path, "missing magic block", nullptr, "Extension libraries are required to use the PG_MODULE_MAGIC macro.");
  }
  const Pg_magic_struct* magic = magic_function();
  char detail[256];
  if (magic == nullptr) refuse(handle, path, "missing magic block", nullptr, nullptr);
  describe_mismatch(*magic, detail, sizeof detail);
  if (detail[0] != '\0') {
    // "version mismatch" needs the right length and a different version; at a wrong length the
    // version field is not relied on.
    const char* message = magic->len == static_cast<int>(sizeof(Pg_magic_struct)) && magic->version != PG_VERSION_NUM_MAJOR
                              ? "version mismatch"
                              : "magic block mismatch";
    refuse(handle, path, message, detail, nullptr);
  }
}

LoadedLibrary* load_path(const char* path) {
  if (LoadedLibrary* loaded = find_loaded(path)) return loaded;
  if (library_count == max_libraries) raise_error(ERRCODE_INTERNAL_ERROR, "too many libraries loaded");
  // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_GLOBAL
  // offers the module's symbols to modules loaded later.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    raise_error(undefined_file, "could not load library \"%s\": %s", path, ::dlerror());
  }
  check_magic(handle, path);
  // Recorded only after _PG_init returned, as the host does: after a failing _PG_init the
  // module stays mapped, and the next load runs _PG_init again.
  if (auto init = reinterpret_cast<void (*)()>(::dlsym(handle, "_PG_init"))) init();
  LoadedLibrary& entry = libraries[library_count++];
  std::snprintf(entry.path, sizeof entry.path, "%s", path);
  entry.handle = handle;
  entry.finished = false;
  return &entry;
}

}  // namespace

void set_library_dir(std::string_view dir) {
  // The view need not end in a zero byte, so its length is passed as the precision.
  std::snprintf(library_dir, sizeof library_dir, "%.*s", static_cast<int>(dir.size()), dir.data());
}

void load_library(const char* name) {
  char path[4096];
  resolve_path(name, path, sizeof path);
  load_path(path);
}

void unload_library(const char* name) {
  char path[4096];
  resolve_path(name, path, sizeof path);
  LoadedLibrary* loaded = find_loaded(path);
  if (loaded == nullptr) raise_error(undefined_file, "library \"%s\" is not loaded", path);
  if (loaded->finished) return;
  // Set before the call, so _PG_fini runs at most once even if it raises an ERROR. A later load
  // finds the entry and does not run _PG_init again.
  loaded->finished = true;
  if (auto fini = reinterpret_cast<void (*)()>(::dlsym(loaded->handle, "_PG_fini"))) fini();
}

void* load_external_function(const char* library, const char* function) {
  char path[4096];
  resolve_path(library, path, sizeof path);
  LoadedLibrary* loaded = load_path(path);
  void* address = ::dlsym(loaded->handle, function);
  if (address == nullptr) {
    raise_error(undefined_function, "could not find function \"%s\" in file \"%s\"", function, path);
  }
  return address;
}

bool preloading_libraries() { return preloading; }

void load_preload_libraries() {
  // The flag is up while each _PG_init runs, which lets code called from there ask whether this is
  // the preload phase.
  preloading = true;
  for (const std::string& name : preload_library_names()) {
    char copy[4096];
    std::snprintf(copy, sizeof copy, "%s", name.c_str());
    load_library(copy);
  }
  preloading = false;
}

}  // namespace hostsim
