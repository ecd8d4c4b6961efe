// KivMap: an ordered, typed, string-keyed map, with its GVariant conversions and dumps.
#include "object.hpp"

#include <camera/guards.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

using kiv::NativeMap;
using kiv::Value;

namespace kivsim {

// The map object holds its container through a plain pointer, so it is allocated here and deleted
// in object_finalize.
template <> void object_init(KivMap *map) { map->entries = new NativeMap(); }
template <> void object_finalize(KivMap *map) { delete map->entries; }

}  // namespace kivsim

namespace {

using camera::TextPtr;
using camera::VariantPtr;

// Picks the alternative that matches the type string exactly, with no widening: a "q" stays a
// 16-bit unsigned and is not found by the uint32 getter. Other types, such as a byte "y" or a
// nested "v", give nullopt, which the caller turns into an error.
std::optional<Value> value_from_variant(GVariant *v) {
  const char *type = g_variant_get_type_string(v);
  // A string_view makes the comparisons below compare text; two char pointers would compare
  // addresses.
  const std::string_view t(type);
  if (t == "b")
    return Value(static_cast<bool>(g_variant_get_boolean(v)));
  if (t == "n")
    return Value(static_cast<std::int16_t>(g_variant_get_int16(v)));
  if (t == "q")
    return Value(static_cast<std::uint16_t>(g_variant_get_uint16(v)));
  if (t == "i")
    return Value(static_cast<std::int32_t>(g_variant_get_int32(v)));
  if (t == "u")
    return Value(static_cast<std::uint32_t>(g_variant_get_uint32(v)));
  if (t == "x")
    return Value(static_cast<std::int64_t>(g_variant_get_int64(v)));
  if (t == "t")
    return Value(static_cast<std::uint64_t>(g_variant_get_uint64(v)));
  if (t == "d")
    return Value(g_variant_get_double(v));
  if (t == "s")
    return Value(std::string(g_variant_get_string(v, nullptr)));
  if (t == "(uu)") {
    kiv::Pair32u p{};
    g_variant_get(v, "(uu)", &p[0], &p[1]);
    return Value(p);
  }
  if (t == "(uuuu)") {
    kiv::Quad32u q{};
    g_variant_get(v, "(uuuu)", &q[0], &q[1], &q[2], &q[3]);
    return Value(q);
  }
  return std::nullopt;
}

// The inverse of value_from_variant. The result is floating, so the caller must sink it or pass it
// to something that does, such as a builder. The last branch takes whatever is left, now only
// Quad32u; a new alternative in Value needs its own branch before it.
GVariant *value_to_variant(const Value &value) {
  return std::visit(
      [](const auto &v) -> GVariant * {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>)
          return g_variant_new_boolean(v);
        else if constexpr (std::is_same_v<T, std::int16_t>)
          return g_variant_new_int16(v);
        else if constexpr (std::is_same_v<T, std::uint16_t>)
          return g_variant_new_uint16(v);
        else if constexpr (std::is_same_v<T, std::int32_t>)
          return g_variant_new_int32(v);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
          return g_variant_new_uint32(v);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return g_variant_new_int64(v);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
          return g_variant_new_uint64(v);
        else if constexpr (std::is_same_v<T, double>)
          return g_variant_new_double(v);
        else if constexpr (std::is_same_v<T, std::string>)
          return g_variant_new_string(v.c_str());
        else if constexpr (std::is_same_v<T, kiv::Pair32u>)
          return g_variant_new("(uu)", v[0], v[1]);
        else
          return g_variant_new("(uuuu)", v[0], v[1], v[2], v[3]);
      },
      value);
}

// Lends a pointer into the map, or nullptr for a missing key. Adding other keys does not move the
// entry, but setting the same key changes the value behind the pointer. The key must not be null,
// as it is turned into a std::string.
const Value *map_find(KivMap *map, const char *key) {
  auto it = map->entries->find(key);
  return it == map->entries->end() ? nullptr : &it->second;
}

// A missing key and a value of another type both give nullptr, which is how the typed getters fall
// back to the default: asking for uint32 on a key that holds an int32 finds nothing.
template <class T> const T *map_find_as(KivMap *map, const char *key) {
  const Value *v = map_find(map, key);
  return v ? std::get_if<T>(v) : nullptr;
}

// TRUE asks for type annotations, so a uint32 of 5 prints as "uint32 5" and stays distinct from an
// int32, which prints as "5".
std::string typed_text(const Value &value) {
  VariantPtr v(g_variant_ref_sink(value_to_variant(value)));
  TextPtr text(g_variant_print(v.get(), TRUE));
  return text.get();
}

void json_append_string(std::string &out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20)
        out += fmt::format("\\u{:04x}", c);
      else
        out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Booleans and numbers become bare JSON values, strings are quoted, and a pair such as 640 and 480
// becomes [640, 480]. The final branch serves the integers of every width. JSON alone would lose
// the difference between them, so kiv_map_dump_json writes the type next to the value.
std::string json_value(const Value &value) {
  return std::visit(
      [](const auto &v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no infinities or NaN; the type member still says "d".
          if (!std::isfinite(v)) {
            // Quoted as a string, for example "inf" or "nan", so the output remains valid JSON.
            std::string s;
            json_append_string(s, fmt::format("{}", v));
            return s;
          }
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          std::string s;
          json_append_string(s, v);
          return s;
        } else if constexpr (std::is_same_v<T, kiv::Pair32u> || std::is_same_v<T, kiv::Quad32u>) {
          return fmt::format("[{}]", fmt::join(v, ", "));
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

}  // namespace

extern "C" {

GType kiv_map_get_type(void) { return kivsim::ObjectType<KivMap>::get("KivMap"); }

KivMap *kiv_map_new(void) { return kivsim::ObjectType<KivMap>::create(kiv_map_get_type()); }

// All or nothing: the first value of an unsupported type discards the map built so far. The
// dictionary stays the caller's; its keys and values are copied into the map.
KivMap *kiv_map_new_from_variant(GVariant *dict, GError **error) {
  g_return_val_if_fail(dict != nullptr, nullptr);
  if (!g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) {
    g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT,
                "Expected a dictionary of type 'a{sv}', got '%s'", g_variant_get_type_string(dict));
    return nullptr;
  }
  KivMap *map = kiv_map_new();
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char *key = nullptr;
  GVariant *boxed = nullptr;
  // "&s" lends the key text without a copy, while "v" hands out a new reference to the unboxed
  // value on each turn.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &boxed)) {
    // g_variant_iter_next does not release the value of the previous turn, so this owner has to.
    VariantPtr value(boxed);
    auto converted = value_from_variant(value.get());
    if (!converted) {
      g_set_error(error, KIV_ERROR, KIV_ERROR_INVALID_ARGUMENT,
                  "Unsupported value type '%s' for key '%s'",
                  g_variant_get_type_string(value.get()), key);
      g_object_unref(map);
      return nullptr;
    }
    // A key given twice keeps its last value, as a later option would.
    (*map->entries)[key] = std::move(*converted);
  }
  return map;
}

// The builder starts from the full type, so an empty map still gives a valid, empty "a{sv}". Each
// floating value is taken over by the builder, which is why nothing is released here.
GVariant *kiv_map_to_variant(KivMap *map) {
  g_return_val_if_fail(map != nullptr, nullptr);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto &[key, value] : *map->entries)
    g_variant_builder_add(&builder, "{sv}", key.c_str(), value_to_variant(value));
  return g_variant_builder_end(&builder);
}

gboolean kiv_map_empty(KivMap *map) {
  g_return_val_if_fail(map != nullptr, TRUE);
  return map->entries->empty();
}

gboolean kiv_map_contains(KivMap *map, const char *key) {
  g_return_val_if_fail(map != nullptr && key != nullptr, FALSE);
  return map_find(map, key) != nullptr;
}

// The default is used only when there is no boolean under the key; a stored false is returned as
// FALSE even if def is TRUE.
gboolean kiv_map_get_boolean(KivMap *map, const char *key, gboolean def) {
  g_return_val_if_fail(map != nullptr && key != nullptr, def);
  const bool *v = map_find_as<bool>(map, key);
  return v ? *v : def;
}

guint32 kiv_map_get_uint32(KivMap *map, const char *key, guint32 def) {
  g_return_val_if_fail(map != nullptr && key != nullptr, def);
  const std::uint32_t *v = map_find_as<std::uint32_t>(map, key);
  return v ? *v : def;
}

gdouble kiv_map_get_double(KivMap *map, const char *key, gdouble def) {
  g_return_val_if_fail(map != nullptr && key != nullptr, def);
  const double *v = map_find_as<double>(map, key);
  return v ? *v : def;
}

// The returned text is the map's own or the caller's def, so it must not be freed, and setting the
// same key again may invalidate it.
const char *kiv_map_get_string(KivMap *map, const char *key, gsize *length, const char *def) {
  g_return_val_if_fail(map != nullptr && key != nullptr, def);
  const std::string *v = map_find_as<std::string>(map, key);
  // The length describes whichever text is returned: with a missing key and def "abc" it is 3,
  // with a NULL def it is 0.
  if (length)
    *length = v ? v->size() : (def ? strlen(def) : 0);
  return v ? v->c_str() : def;
}

guint64 kiv_map_get_pair32u(KivMap *map, const char *key, guint64 def) {
  g_return_val_if_fail(map != nullptr && key != nullptr, def);
  const kiv::Pair32u *v = map_find_as<kiv::Pair32u>(map, key);
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. The pair
  // 2, 1 gives 2 + 4294967296 = 4294967298.
  return v ? ((*v)[0] | (static_cast<guint64>((*v)[1]) << 32)) : def;
}

// The value is built anew on each call, so it does not follow later changes to the map. Any type
// the map holds is returned, without the type check of the other getters.
GVariant *kiv_map_get_variant(KivMap *map, const char *key) {
  g_return_val_if_fail(map != nullptr && key != nullptr, nullptr);
  const Value *v = map_find(map, key);
  return v ? g_variant_ref_sink(value_to_variant(*v)) : nullptr;
}

// Like the other setters, this adds the key or replaces both its value and its type, so a string
// stored there before is no longer found by kiv_map_get_string. The comparison yields a real bool:
// a gboolean passed as it is would be stored as an int32, and a value of 2 is kept as true.
void kiv_map_set_boolean(KivMap *map, const char *key, gboolean value) {
  g_return_if_fail(map != nullptr && key != nullptr);
  (*map->entries)[key] = Value(value != FALSE);
}

void kiv_map_set_uint32(KivMap *map, const char *key, guint32 value) {
  g_return_if_fail(map != nullptr && key != nullptr);
  (*map->entries)[key] = Value(static_cast<std::uint32_t>(value));
}

void kiv_map_set_double(KivMap *map, const char *key, gdouble value) {
  g_return_if_fail(map != nullptr && key != nullptr);
  (*map->entries)[key] = Value(value);
}

// A null value is refused and leaves the entry as it was; there is no setter that removes a key.
// The text is copied.
void kiv_map_set_string(KivMap *map, const char *key, const char *value) {
  g_return_if_fail(map != nullptr && key != nullptr && value != nullptr);
  (*map->entries)[key] = Value(std::string(value));
}

void kiv_map_set_pair32u(KivMap *map, const char *key, guint32 first, guint32 second) {
  g_return_if_fail(map != nullptr && key != nullptr);
  (*map->entries)[key] = Value(kiv::Pair32u{first, second});
}

void kiv_map_set_quad32u(KivMap *map, const char *key, guint32 a, guint32 b, guint32 c, guint32 d) {
  g_return_if_fail(map != nullptr && key != nullptr);
  (*map->entries)[key] = Value(kiv::Quad32u{a, b, c, d});
}

// The whole text is collected first and written with one call, then flushed, because stdout is
// buffered when it is not a terminal.
void kiv_map_dump(KivMap *map) {
  g_return_if_fail(map != nullptr);
  std::string out;
  for (const auto &[key, value] : *map->entries)
    out += fmt::format("{}: {}\n", key, typed_text(value));
  fputs(out.c_str(), stdout);
  fflush(stdout);
}

// Writes one member per line in key order, for example "width": {"type": "u", "value": 640}.
void kiv_map_dump_json(KivMap *map) {
  g_return_if_fail(map != nullptr);
  std::string out = "{";
  // Goes before each member: a plain line break for the first, a comma and line break for the
  // rest, so no comma trails the last one.
  const char *sep = "\n";
  for (const auto &[key, value] : *map->entries) {
    out += sep;
    out += "  ";
    json_append_string(out, key);
    out += ": {\"type\": ";
    // Built only for its type string, which belongs to the variant and so needs v alive while it
    // is appended.
    VariantPtr v(g_variant_ref_sink(value_to_variant(value)));
    json_append_string(out, g_variant_get_type_string(v.get()));
    out += ", \"value\": " + json_value(value) + "}";
    sep = ",\n";
  }
  // An empty map prints as {} on one line; otherwise the closing brace gets its own line.
  out += map->entries->empty() ? "}\n" : "\n}\n";
  fputs(out.c_str(), stdout);
  fflush(stdout);
}

}  // extern "C"

// Stands outside the extern "C" block because it returns a C++ reference. There is no value to
// return for a null map, so the caller must pass a valid one.
const kiv::NativeMap &kiv_map_native_ref(KivMap *map) { return *map->entries; }
