// Instance layouts of the library's handles and the GObject type registration they share.
#pragma once

#include "kiv.h"

struct _KivSystem {
  GObject parent;
};

struct _KivMode {
  GObject parent;
};

struct _KivChannel {
  GObject parent;
  guint32 id;
};

struct _KivStream {
  GObject parent;
  guint32 id;
};

struct _KivInput {
  GObject parent;
  guint32 id;
  // The event descriptor handed out by kiv_input_get_event_fd (read end) and the end the
  // library signals through for events listed in the state; both closed with the handle.
  int event_read;
  int event_write;
  // With an event FIFO: the descriptor is the FIFO, and the part of a line read so far.
  bool event_fifo;
  GString *event_line;
};

struct _KivMap {
  GObject parent;
  kiv::NativeMap *entries;
};

namespace kivsim {

// Per-type hooks; the default does nothing.
template <class T> void object_init(T *) {}
template <class T> void object_finalize(T *) {}
template <> void object_init(KivMap *map);
template <> void object_finalize(KivMap *map);
template <> void object_init(KivInput *input);
template <> void object_finalize(KivInput *input);

// A final GObject type per handle, registered on first use (thread-safe through the
// function-local static).
template <class T> struct ObjectType {
  static inline GObjectClass *parent_class = nullptr;

  static void instance_init(GTypeInstance *instance, gpointer) {
    object_init(reinterpret_cast<T *>(instance));
  }
  static void finalize(GObject *object) {
    object_finalize(reinterpret_cast<T *>(object));
    parent_class->finalize(object);
  }
  static void class_init(gpointer klass, gpointer) {
    parent_class = static_cast<GObjectClass *>(g_type_class_peek_parent(klass));
    static_cast<GObjectClass *>(klass)->finalize = finalize;
  }
  static GType get(const char *name) {
    static const GType type = g_type_register_static_simple(
        G_TYPE_OBJECT, g_intern_static_string(name), sizeof(GObjectClass), class_init, sizeof(T),
        instance_init, G_TYPE_FLAG_FINAL);
    return type;
  }
  static T *create(GType type) { return static_cast<T *>(g_object_new(type, nullptr)); }
};

}  // namespace kivsim
