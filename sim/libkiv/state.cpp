#include "state.hpp"

#include "object.hpp"
#include "sample.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivsim {
namespace {

using camera::ErrorPtr;
using camera::TextPtr;
using camera::VariantPtr;

const char *const list_fields[] = {"channels", "inputs", "streams"};

RecordList *platform_list(Platform &p, std::string_view field) {
  if (field == "channels")
    return &p.channels;
  if (field == "inputs")
    return &p.inputs;
  return &p.streams;
}

// The value of an element's "id" without decoding the element: that of its last "id"
// entry, as in the decoded record.
VariantPtr element_id(GVariant *element) {
  for (gsize i = g_variant_n_children(element); i-- > 0;) {
    VariantPtr entry(g_variant_get_child_value(element, i));
    VariantPtr key(g_variant_get_child_value(entry.get(), 0));
    if (strcmp(g_variant_get_string(key.get(), nullptr), "id") == 0) {
      VariantPtr boxed(g_variant_get_child_value(entry.get(), 1));
      return VariantPtr(g_variant_get_variant(boxed.get()));
    }
  }
  return nullptr;
}

bool platform_from_variant(Platform &p, GVariant *top, GError **error) {
  p.top = record_from_dict(top);
  for (const char *field : list_fields) {
    auto it = p.top.find(field);
    if (it == p.top.end())
      continue;
    if (!g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE("aa{sv}"))) {
      g_set_error(error, KIV_ERROR, KIV_ERROR_FAILED, "'%s' must be of type 'aa{sv}'", field);
      return false;
    }
    RecordList &list = *platform_list(p, field);
    GVariantIter iter;
    g_variant_iter_init(&iter, it->second.get());
    while (GVariant *dict = g_variant_iter_next_value(&iter)) {
      VariantPtr element(dict);
      VariantPtr id = element_id(dict);
      if (!id || !g_variant_is_of_type(id.get(), G_VARIANT_TYPE_UINT32)) {
        g_set_error(error, KIV_ERROR, KIV_ERROR_FAILED,
                    "every element of '%s' needs an 'id' of type 'u'", field);
        return false;
      }
      list.add(g_variant_get_uint32(id.get()), std::move(element));
    }
    p.top.erase(it);
  }
  return true;
}

bool platform_parse(Platform &p, const char *text, GError **error) {
  VariantPtr top(g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, error));
  return top && platform_from_variant(p, top.get(), error);
}

struct Loaded {
  Platform platform;
  std::string path;  // empty for the built-in sample
  ErrorPtr error;    // why the state file could not be loaded
};

std::unique_ptr<Loaded> load(const std::string &path) {
  auto l = std::make_unique<Loaded>();
  l->path = path;
  GError *error = nullptr;
  if (!path.empty()) {
    gchar *text = nullptr;
    // A device or a pipe would be read without end (/dev/zero never ends).
    GStatBuf st;
    if (g_stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      g_set_error_literal(&error, KIV_ERROR, KIV_ERROR_FAILED, "not a regular file");
    else if (g_file_get_contents(path.c_str(), &text, nullptr, &error)) {
      TextPtr owned(text);
      platform_parse(l->platform, text, &error);
    }
  } else {
    // Trusted: made from a value GLib parsed at build time.
    VariantPtr sample(g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, kiv_sample_platform,
                                kiv_sample_platform_size, TRUE, nullptr, nullptr)));
    platform_from_variant(l->platform, sample.get(), &error);
  }
  if (error) {
    l->error.reset(g_error_new(KIV_ERROR, KIV_ERROR_FAILED, "Cannot load platform state %s: %s",
                               path.empty() ? "(built-in)" : path.c_str(), error->message));
    g_error_free(error);
  }
  return l;
}

// The platform loaded from the state file, or NULL before the first call.
std::unique_ptr<Loaded> current_platform;

// The platform of the state file KIV_SIM_STATE names now: loaded on first use, and again
// when the variable names another file (a test process may switch platforms).
Loaded &loaded() {
  const char *env = getenv("KIV_SIM_STATE");
  const std::string path = env ? env : "";
  if (!current_platform || current_platform->path != path)
    current_platform = load(path);
  return *current_platform;
}

// An injected failure: an element of the top-level "failures" list whose "call" names
// this call and whose optional "id" names this element (or, with "global" true, which
// hits only the calls that name no element, such as the global channel info).
bool injected_failure(const Record &top, const char *call, std::optional<guint32> id,
                      GError **error) {
  GVariant *failures = record_field(top, "failures", G_VARIANT_TYPE("aa{sv}"));
  if (!failures)
    return false;
  GVariantIter iter;
  g_variant_iter_init(&iter, failures);
  while (GVariant *dict = g_variant_iter_next_value(&iter)) {
    VariantPtr owned(dict);
    const char *name = nullptr;
    if (!g_variant_lookup(dict, "call", "&s", &name) || strcmp(name, call) != 0)
      continue;
    guint32 only = 0;
    if (g_variant_lookup(dict, "id", "u", &only) && (!id || *id != only))
      continue;
    gboolean global = FALSE;
    if (g_variant_lookup(dict, "global", "b", &global) && global && id)
      continue;
    const char *message = nullptr;
    guint32 code = KIV_ERROR_FAILED;
    g_variant_lookup(dict, "code", "u", &code);
    if (g_variant_lookup(dict, "message", "&s", &message))
      g_set_error_literal(error, KIV_ERROR, static_cast<gint>(code), message);
    else
      g_set_error(error, KIV_ERROR, static_cast<gint>(code), "%s failed", call);
    return true;
  }
  return false;
}

}  // namespace

Platform *platform_enter(const char *call, std::optional<guint32> id, GError **error) {
  Loaded &l = loaded();
  if (l.error) {
    g_set_error_literal(error, l.error->domain, l.error->code, l.error->message);
    return nullptr;
  }
  if (injected_failure(l.platform.top, call, id, error))
    return nullptr;
  return &l.platform;
}

bool platform_save(GError **error) {
  Loaded &l = loaded();
  if (l.path.empty() || l.error)
    return true;
  Platform *platform = &l.platform;
  Record &top = platform->top;
  for (const char *field : list_fields) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
    for (const Record &element : *platform_list(*platform, field))
      g_variant_builder_add_value(&builder, record_to_dict(element));
    top[field] = VariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
  }
  VariantPtr all(g_variant_ref_sink(record_to_dict(top)));
  for (const char *field : list_fields)
    top.erase(field);
  TextPtr text(g_variant_print(all.get(), TRUE));
  std::string contents = std::string(text.get()) + "\n";
  // A temporary file renamed over the old one: readers see the old or the new state,
  // never half of one. No fsync: a simulated device need not survive a power cut, and a
  // crop sweep writes hundreds of times.
  std::string temp = l.path + ".XXXXXX";
  errno = 0;
  int fd = g_mkstemp(temp.data());
  bool written = fd >= 0;
  if (written) {
    fchmod(fd, 0644);
    written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    written = close(fd) == 0 && written;
    written = written && rename(temp.c_str(), l.path.c_str()) == 0;
  }
  if (written)
    return true;
  // A short write sets no errno.
  const int saved_errno = errno ? errno : EIO;
  if (fd >= 0)
    unlink(temp.c_str());
  g_set_error(error, KIV_ERROR, KIV_ERROR_FAILED, "Cannot write platform state %s: %s",
              l.path.c_str(), g_strerror(saved_errno));
  // The change is not kept: the next call sees the state file as it is.
  current_platform.reset();
  return false;
}

void journal_append(std::string_view line) {
  const char *path = getenv("KIV_SIM_JOURNAL");
  if (!path || !*path)
    return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    g_warning("Cannot open journal %s: %s", path, g_strerror(errno));
    return;
  }
  std::string text = std::string(line) + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    g_warning("Cannot write journal %s: %s", path, g_strerror(errno));
  close(fd);
}

Record record_from_dict(GVariant *dict) {
  Record record;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char *key = nullptr;
  GVariant *value = nullptr;
  // A key given twice keeps its last value.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value))
    record[key] = VariantPtr(value);
  return record;
}

GVariant *record_to_dict(const Record &record) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto &[key, value] : record)
    g_variant_builder_add(&builder, "{sv}", key.c_str(), value.get());
  return g_variant_builder_end(&builder);
}

guint32 record_id(const Record &record) {
  return g_variant_get_uint32(record_field(record, "id", G_VARIANT_TYPE_UINT32));
}

void RecordList::add(guint32 id, VariantPtr element) {
  by_id_.emplace(id, items_.size());
  items_.emplace_back();
  undecoded_.push_back(std::move(element));
}

Record &RecordList::decoded(std::size_t index) {
  if (VariantPtr element = std::move(undecoded_[index]))
    items_[index] = record_from_dict(element.get());
  return items_[index];
}

void RecordList::decode_all() {
  for (std::size_t i = 0; i < items_.size(); ++i)
    decoded(i);
}

Record *RecordList::find(guint32 id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &decoded(it->second);
}

GVariant *record_field(const Record &record, const char *field, const GVariantType *type) {
  auto it = record.find(field);
  if (it == record.end() || !g_variant_is_of_type(it->second.get(), type))
    return nullptr;
  return it->second.get();
}

void record_set(Record &record, const char *field, GVariant *value) {
  record[field] = VariantPtr(g_variant_ref_sink(value));
}

KivMap *record_get_map(const Record &record, const char *field, const std::string &what,
                       GError **error) {
  GVariant *dict = record_field(record, field, G_VARIANT_TYPE_VARDICT);
  if (!dict) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_NOT_FOUND, "%s has no %s map", what.c_str(), field);
    return nullptr;
  }
  return kiv_map_new_from_variant(dict, error);
}

bool record_merge_map(Record &record, const char *field, KivMap *changes, GError **error) {
  MapPtr current;
  if (GVariant *dict = record_field(record, field, G_VARIANT_TYPE_VARDICT))
    current.reset(kiv_map_new_from_variant(dict, error));
  else
    current.reset(kiv_map_new());
  if (!current)
    return false;
  kiv::NativeMap &merged = *current->entries;
  for (const auto &[key, value] : *changes->entries) {
    auto it = merged.find(key);
    if (it != merged.end() && it->second.index() != value.index()) {
      VariantPtr want(kiv_map_get_variant(current.get(), key.c_str()));
      VariantPtr got(kiv_map_get_variant(changes, key.c_str()));
      g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT,
                  "Wrong type for '%s': expected '%s', got '%s'", key.c_str(),
                  g_variant_get_type_string(want.get()), g_variant_get_type_string(got.get()));
      return false;
    }
  }
  for (const auto &[key, value] : *changes->entries)
    merged[key] = value;
  record_set(record, field, kiv_map_to_variant(current.get()));
  return true;
}

std::string map_text(KivMap *map) {
  VariantPtr v(g_variant_ref_sink(kiv_map_to_variant(map)));
  TextPtr text(g_variant_print(v.get(), TRUE));
  return text.get();
}

}  // namespace kivsim
