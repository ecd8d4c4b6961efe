// The simulated platform behind the library: loaded once per process from the state file
// named by KIV_SIM_STATE (or the built-in sample), written back after every change, with
// a journal of the changing calls and failures injected by the state file.
#pragma once

#include "kiv.h"

#include <camera/guards.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivsim {

using MapPtr = camera::ObjectPtr<KivMap>;

// One element of the platform (a channel, an input, a stream, or the platform itself):
// named fields, each a GVariant.
using Record = std::map<std::string, camera::VariantPtr>;

// The elements of one kind in the state file's order, with an index by id (the first
// element of an id wins, as a scan would find it): a lookup costs the same with ten
// thousand streams as with three. An element is kept as the state holds it until its first
// use, so a command pays only for the elements it touches (listing the streams decodes no
// channel). Elements change in place and are never added or removed after loading, so the
// index stays right.
class RecordList {
public:
  // An element of the state, of type "a{sv}", named by its "id".
  void add(guint32 id, camera::VariantPtr element);
  Record *find(guint32 id);
  std::vector<Record>::iterator begin() {
    decode_all();
    return items_.begin();
  }
  std::vector<Record>::iterator end() {
    decode_all();
    return items_.end();
  }

private:
  Record &decoded(std::size_t index);
  void decode_all();

  std::vector<Record> items_;
  std::vector<camera::VariantPtr> undecoded_;  // per element: its state until first use
  std::unordered_map<guint32, std::size_t> by_id_;
};

struct Platform {
  Record top;
  RecordList channels;
  RecordList inputs;
  RecordList streams;
};

// Entry of every call: the platform, or NULL with an error when it cannot be loaded or
// when the state file makes `call` fail (for every id, or only for `id`).
Platform *platform_enter(const char *call, std::optional<guint32> id, GError **error);
// Writes the platform back to its state file (a no-op for the built-in sample). When it
// cannot, fails with the reason and drops the change, so that the state file stays the
// truth.
bool platform_save(GError **error);
// Appends one line to the journal, when one is named.
void journal_append(std::string_view line);

guint32 record_id(const Record &record);
// The field when present with the given type, else NULL (borrowed).
GVariant *record_field(const Record &record, const char *field, const GVariantType *type);
void record_set(Record &record, const char *field, GVariant *value);
Record record_from_dict(GVariant *dict);
// A new floating "a{sv}" value of the record's fields.
GVariant *record_to_dict(const Record &record);
// A new map from an "a{sv}" field; `what` names the element in the error.
KivMap *record_get_map(const Record &record, const char *field, const std::string &what,
                       GError **error);
// Adds or replaces the entries of `changes` in an "a{sv}" field; an entry whose key is
// already present with another type is refused, as the platform would.
bool record_merge_map(Record &record, const char *field, KivMap *changes, GError **error);

// The typed GVariant text of a map, as the journal writes it.
std::string map_text(KivMap *map);

}  // namespace kivsim
