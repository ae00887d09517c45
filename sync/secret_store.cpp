/*
 * Reads and writes passwords through libsecret, whose functions are found at run time and not
 * linked. Both entry points first ask Library for the function table and give up with its problem
 * text when loading failed. They then call through the table with the same schema and the same
 * three attributes, which is what lets a lookup find what a store wrote.
 */
#include "sync/secret_store.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

namespace qb::sync {
namespace {

const SecretSchema* Schema() {
  // The flag leaves the schema's name out of the match, so entries are found by their attributes
  // alone. The entry with a null name ends the attribute list.
  static const SecretSchema schema = {"org.qt.keychain",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// libsecret (and glib under it) is loaded when a password is first needed:
// every command of the command-line program would otherwise load a dozen
// libraries at its start that only the sync commands use.
struct SecretLibrary {
  // decltype takes each signature from the header without needing the symbol at link time.
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) free = nullptr;
  decltype(&g_error_free) freeError = nullptr;
  std::string problem;  // why it could not be loaded; empty when it was
};

template <class Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const SecretLibrary& Library() {
  // Loaded once, on the first call; a failure is remembered too and is not tried again in this
  // process. The handle stays open because the pointers lead into the library.
  static const SecretLibrary library = [] {
    SecretLibrary l;
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      l.problem = std::string("the secret store library cannot be loaded: ") + (why ? why : "libsecret-1.so.0");
      return l;
    }
    if (!Find(handle, "secret_password_lookup_sync", l.lookup) ||
        !Find(handle, "secret_password_store_sync", l.store) || !Find(handle, "secret_password_free", l.free) ||
        !Find(handle, "g_error_free", l.freeError)) {
      // All pointers are dropped together, so a table without a problem text is a complete one.
      l = {};
      l.problem = "the secret store library lacks a function it should have";
    }
    return l;
  }();
  return library;
}

// Copies the message before freeing the error; a null error is ignored, and the text is dropped
// when the caller passes no string.
void TakeError(GError* e, std::string* error) {
  if (!e) return;
  if (error) *error = e->message ? e->message : "the secret store failed";
  Library().freeError(e);
}

}  // namespace

std::optional<std::string> LookupSecret(const std::string& service, const std::string& key, std::string* error) {
  const SecretLibrary& secret = Library();
  if (!secret.problem.empty()) {
    if (error) *error = secret.problem;
    return std::nullopt;
  }
  GError* e = nullptr;
  // The attributes are name and value pairs, ended by the null pointer.
  gchar* found = secret.lookup(Schema(), nullptr, &e, "user", key.c_str(), "server", service.c_str(), "type",
                               "plaintext", nullptr);
  if (e) {
    TakeError(e, error);
    return std::nullopt;
  }
  // No error and no result means that the store answered but has no such entry.
  if (!found) {
    if (error) *error = "the secret store holds no password for " + key;
    return std::nullopt;
  }
  std::string out = found;
  // The result belongs to the caller and goes back through libsecret's own free function, after
  // the copy is made.
  secret.free(found);
  return out;
}

bool StoreSecret(const std::string& service, const std::string& key, const std::string& password, std::string* error) {
  const SecretLibrary& secret = Library();
  if (!secret.problem.empty()) {
    if (error) *error = secret.problem;
    return false;
  }
  GError* e = nullptr;
  // The service name serves twice: as the label shown for the entry and as its "server" attribute.
  const gboolean ok = secret.store(Schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), password.c_str(), nullptr, &e,
                                   "user", key.c_str(), "server", service.c_str(), "type", "plaintext", nullptr);
  if (e) {
    TakeError(e, error);
    return false;
  }
  return ok;
}

}  // namespace qb::sync
