#include "sync/secret_store.h"

#include <libsecret/secret.h>

namespace qb::sync {
namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {"org.qt.keychain",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

void TakeError(GError* e, std::string* error) {
  if (!e) return;
  if (error) *error = e->message ? e->message : "the secret store failed";
  g_error_free(e);
}

}  // namespace

std::optional<std::string> LookupSecret(const std::string& service, const std::string& key, std::string* error) {
  GError* e = nullptr;
  gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &e, "user", key.c_str(), "server", service.c_str(),
                                              "type", "plaintext", nullptr);
  if (e) {
    TakeError(e, error);
    return std::nullopt;
  }
  if (!secret) {
    if (error) *error = "the secret store holds no password for " + key;
    return std::nullopt;
  }
  std::string out = secret;
  secret_password_free(secret);
  return out;
}

bool StoreSecret(const std::string& service, const std::string& key, const std::string& password, std::string* error) {
  GError* e = nullptr;
  const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), password.c_str(),
                                                 nullptr, &e, "user", key.c_str(), "server", service.c_str(), "type",
                                                 "plaintext", nullptr);
  if (e) {
    TakeError(e, error);
    return false;
  }
  return ok;
}

}  // namespace qb::sync
