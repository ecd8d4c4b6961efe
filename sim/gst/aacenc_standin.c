/* The AAC encoder element the translator's capture pipeline asks for by the factory name
 * "fdkaacenc", which Debian does not ship: a bin of audioconvert and Debian's voaacenc
 * (which takes only 16-bit samples), with the encoder's integer "bitrate" property. */
/* GST_PLUGIN_DEFINE records the package the plug-in comes from. */
#define PACKAGE "camera-userland"

#include <gst/gst.h>

#define AACENC_TYPE_STANDIN (aacenc_standin_get_type())
G_DECLARE_FINAL_TYPE(AacencStandin, aacenc_standin, AACENC, STANDIN, GstBin)

struct _AacencStandin {
  GstBin parent;
  GstElement *encoder; /* owned by the bin */
};

/* Generates the get_type function and ties in the two functions below by name: class_init runs
   once for the type, init once for each element. */
G_DEFINE_TYPE(AacencStandin, aacenc_standin, GST_TYPE_BIN)

enum { PROP_0, PROP_BITRATE };

/* Serves both as the property's declared default and as the value init gives the encoder, so what
   the property promises and what a new element reports stay equal. */
#define DEFAULT_BITRATE 128000

/* Any raw audio is accepted here because audioconvert sits behind this pad and converts to what
   the encoder takes. */
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) 4, stream-format = (string) { adts, raw }"));

/* The bin keeps no bitrate of its own: the value goes straight to the inner encoder, and reading
   asks the encoder again. When init found no encoder, even "bitrate" ends in the invalid property
   warning. */
static void aacenc_standin_set_property(GObject *object, guint id, const GValue *value,
                                        GParamSpec *pspec) {
  AacencStandin *self = AACENC_STANDIN(object);
  if (id == PROP_BITRATE && self->encoder != NULL)
    g_object_set_property(G_OBJECT(self->encoder), "bitrate", value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void aacenc_standin_get_property(GObject *object, guint id, GValue *value,
                                        GParamSpec *pspec) {
  AacencStandin *self = AACENC_STANDIN(object);
  if (id == PROP_BITRATE && self->encoder != NULL)
    g_object_get_property(G_OBJECT(self->encoder), "bitrate", value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

/* Exposes a pad of an inner element as a pad of the bin, named after the template ("sink" or
   "src"). The inner element must already be in the bin, since a ghost pad's target has to belong
   to a child of it. */
static void add_ghost_pad(AacencStandin *self, GstElement *inner, const char *inner_pad,
                          GstStaticPadTemplate *templ) {
  GstPad *target = gst_element_get_static_pad(inner, inner_pad);
  /* The template comes floating and the ghost pad only takes a reference of its own. */
  GstPadTemplate *pad_template = gst_object_ref_sink(gst_static_pad_template_get(templ));
  GstPad *ghost = gst_ghost_pad_new_from_template(templ->name_template, target, pad_template);
  gst_object_unref(pad_template);
  gst_object_unref(target);
  gst_element_add_pad(GST_ELEMENT(self), ghost);
}

/* Builds the chain sink, audioconvert, voaacenc, src. Either both inner elements exist and both
   ghost pads are added, or the bin stays empty with encoder NULL, which the property functions
   test for. */
static void aacenc_standin_init(AacencStandin *self) {
  GstElement *convert = gst_element_factory_make("audioconvert", NULL);
  self->encoder = gst_element_factory_make("voaacenc", NULL);
  if (convert == NULL || self->encoder == NULL) {
    /* Without them the element has no pads, so linking it fails as a missing encoder would. */
    g_warning("fdkaacenc stand-in: audioconvert or voaacenc is missing");
    /* A new element has a floating reference. Sinking it first turns that into an ordinary one, so
       that the unref frees the element. */
    if (convert != NULL)
      gst_object_unref(gst_object_ref_sink(convert));
    if (self->encoder != NULL)
      gst_object_unref(gst_object_ref_sink(self->encoder));
    /* The property functions would otherwise use a freed element. */
    self->encoder = NULL;
    return;
  }
  /* The bin sinks the floating references and becomes the owner, so self->encoder is a borrowed
     pointer and needs no unref of its own. Elements must share a bin before they are linked. */
  gst_bin_add_many(GST_BIN(self), convert, self->encoder, NULL);
  gst_element_link(convert, self->encoder);
  g_object_set(self->encoder, "bitrate", DEFAULT_BITRATE, NULL);
  add_ghost_pad(self, convert, "sink", &sink_template);
  add_ghost_pad(self, self->encoder, "src", &src_template);
}

static void aacenc_standin_class_init(AacencStandinClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = aacenc_standin_set_property;
  object_class->get_property = aacenc_standin_get_property;
  /* GObject clamps a value to this range before the setter sees it: 500000 reaches the encoder as
     320000. */
  g_object_class_install_property(object_class, PROP_BITRATE,
                                  g_param_spec_int("bitrate", "Bitrate", "Target bitrate in bit/s",
                                                   0, 320000, DEFAULT_BITRATE,
                                                   G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  /* The same two templates make the ghost pads in init, so the pads of an instance match what the
     class announces. */
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "AAC encoder (simulated device)",
                                        "Codec/Encoder/Audio", "Encodes audio to AAC with voaacenc",
                                        "camera-userland simulated device");
}

static gboolean plugin_init(GstPlugin *plugin) {
  /* Rank none keeps automatic plugging from choosing this element; a pipeline gets it only by
     asking for its name. */
  return gst_element_register(plugin, "fdkaacenc", GST_RANK_NONE, AACENC_TYPE_STANDIN);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, aacencstandin,
                  "The AAC encoder of the simulated device", plugin_init, "1.0", "LGPL",
                  "camera-userland", "https://example.invalid/camera-userland")
