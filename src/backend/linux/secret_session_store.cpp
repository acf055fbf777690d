#include "backend/linux/secret_session_store.h"

#include <libsecret/secret.h>

#include <string>

namespace tq {
namespace {

constexpr const char* kService = "com.tessaro.dorvik";
constexpr const char* kAccount = "refresh_token";

// Matched on the two attributes alone, so items written by other Secret Service clients
// (secret-tool) with the same attributes are the same item.
const SecretSchema kSchema = {
    "com.tessaro.dorvik.Session",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

GHashTable* item_attributes() {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(kAccount));
  return attrs;
}

std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The items with our two attributes, whoever wrote them. Without SECRET_SEARCH_UNLOCK a
// locked item comes back without its secret instead of raising an unlock prompt.
GList* find_items(SecretService* service, SecretSearchFlags flags, GError** error) {
  GHashTable* attrs = item_attributes();
  GList* items = secret_service_search_sync(
      service, &kSchema, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, error);
  g_hash_table_unref(attrs);
  return items;
}

}  // namespace

std::optional<std::string> SecretSessionStore::load() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GList* items = find_items(service, SECRET_SEARCH_LOAD_SECRETS, &error);
  if (error) g_error_free(error);
  std::optional<std::string> token;
  for (GList* l = items; l && !token; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
      token = std::string(bytes, length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return token;
}

std::optional<std::string> SecretSessionStore::store(const std::string& refresh_token) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return take_message(error, "no Secret Service");
  GList* items = find_items(service, SECRET_SEARCH_NONE, &error);
  if (error) {
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return take_message(error, "the keyring could not be searched");
  }
  SecretItem* existing = nullptr;
  for (GList* l = items; l && !existing; l = l->next)
    if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) existing = static_cast<SecretItem*>(l->data);

  std::optional<std::string> failure;
  if (existing) {
    // Replace the data of the item that is there, so there is only ever one.
    SecretValue* value = secret_value_new(refresh_token.data(), static_cast<gssize>(refresh_token.size()), "text/plain");
    if (!secret_item_set_secret_sync(existing, value, nullptr, &error))
      failure = take_message(error, "the keyring refused the item");
    secret_value_unref(value);
  } else if (!secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Tessaro Dorvik session",
                                         refresh_token.c_str(), nullptr, &error, "service", kService, "account",
                                         kAccount, nullptr)) {
    failure = take_message(error, "the keyring refused the item");
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return failure;
}

void SecretSessionStore::erase() {
  GError* error = nullptr;
  secret_password_clear_sync(&kSchema, nullptr, &error, "service", kService, "account", kAccount, nullptr);
  if (error) g_error_free(error);
}

}  // namespace tq
