/* A GStreamer source for the media scheme, so that <video> in the view plays files
 * of the games folder with random access and no network server. It opens files
 * with the same rule as the host's scheme handler. */
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media_file.h"

#define QUIRO_TYPE_MEDIA_SRC (quiro_media_src_get_type())
G_DECLARE_FINAL_TYPE(QuiroMediaSrc, quiro_media_src, QUIRO, MEDIA_SRC, GstBaseSrc)

struct _QuiroMediaSrc {
  GstBaseSrc parent;
  gchar* uri;
  int fd;
  guint64 size;
};

static void quiro_media_src_uri_handler_init(gpointer iface, gpointer data);

G_DEFINE_TYPE_WITH_CODE(QuiroMediaSrc, quiro_media_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, quiro_media_src_uri_handler_init))

enum { PROP_0, PROP_LOCATION };

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static gboolean set_uri(QuiroMediaSrc* self, const gchar* uri, GError** error) {
  if (self->fd >= 0) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "already open");
    return FALSE;
  }
  if (!uri || !g_str_has_prefix(uri, QUIRO_MEDIA_SCHEME "://" QUIRO_MEDIA_HOST "/")) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not a media origin URI");
    return FALSE;
  }
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return TRUE;
}

static void quiro_media_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(object);
  if (id == PROP_LOCATION) set_uri(self, g_value_get_string(value), NULL);
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void quiro_media_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(object);
  if (id == PROP_LOCATION) g_value_set_string(value, self->uri);
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

static void quiro_media_src_finalize(GObject* object) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(object);
  if (self->fd >= 0) close(self->fd);
  g_free(self->uri);
  G_OBJECT_CLASS(quiro_media_src_parent_class)->finalize(object);
}

static gboolean quiro_media_src_start(GstBaseSrc* base) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(base);
  const char* root = getenv(QUIRO_MEDIA_ROOT_ENV);
  self->fd = quiro_media_open(root, self->uri);
  struct stat st;
  if (self->fd < 0 || fstat(self->fd, &st) != 0) {
    if (self->fd >= 0) close(self->fd);
    self->fd = -1;
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Not Found"), ("%s", self->uri ? self->uri : ""));
    return FALSE;
  }
  self->size = (guint64)st.st_size;
  return TRUE;
}

static gboolean quiro_media_src_stop(GstBaseSrc* base) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(base);
  if (self->fd >= 0) close(self->fd);
  self->fd = -1;
  return TRUE;
}

static gboolean quiro_media_src_get_size(GstBaseSrc* base, guint64* size) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

static gboolean quiro_media_src_is_seekable(GstBaseSrc* base) {
  (void)base;
  return TRUE;
}

static GstFlowReturn quiro_media_src_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  QuiroMediaSrc* self = QUIRO_MEDIA_SRC(base);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  gsize done = 0;
  while (done < length) {
    ssize_t n = pread(self->fd, map.data + done, length - done, (off_t)(offset + done));
    if (n < 0) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(self, RESOURCE, READ, (NULL), ("read failed"));
      return GST_FLOW_ERROR;
    }
    if (n == 0) break;
    done += (gsize)n;
  }
  gst_buffer_unmap(buffer, &map);
  if (done == 0 && length > 0) return GST_FLOW_EOS;
  gst_buffer_set_size(buffer, done);
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return GST_FLOW_OK;
}

static void quiro_media_src_class_init(QuiroMediaSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  object->set_property = quiro_media_src_set_property;
  object->get_property = quiro_media_src_get_property;
  object->finalize = quiro_media_src_finalize;
  g_object_class_install_property(
      object, PROP_LOCATION,
      g_param_spec_string("location", "Location", "Media origin URI", NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "QUIRO media source", "Source/File",
                                        "Reads the games folder for the media origin", "QUIRO");
  base->start = quiro_media_src_start;
  base->stop = quiro_media_src_stop;
  base->get_size = quiro_media_src_get_size;
  base->is_seekable = quiro_media_src_is_seekable;
  base->fill = quiro_media_src_fill;
}

static void quiro_media_src_init(QuiroMediaSrc* self) {
  self->fd = -1;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

static GstURIType uri_get_type(GType type) {
  (void)type;
  return GST_URI_SRC;
}

static const gchar* const* uri_get_protocols(GType type) {
  (void)type;
  static const gchar* protocols[] = {QUIRO_MEDIA_SCHEME, NULL};
  return protocols;
}

static gchar* uri_get_uri(GstURIHandler* handler) { return g_strdup(QUIRO_MEDIA_SRC(handler)->uri); }

static gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  return set_uri(QUIRO_MEDIA_SRC(handler), uri, error);
}

static void quiro_media_src_uri_handler_init(gpointer iface, gpointer data) {
  (void)data;
  GstURIHandlerInterface* handler = (GstURIHandlerInterface*)iface;
  handler->get_type = uri_get_type;
  handler->get_protocols = uri_get_protocols;
  handler->get_uri = uri_get_uri;
  handler->set_uri = uri_set_uri;
}

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "quiromediasrc", GST_RANK_PRIMARY, QUIRO_TYPE_MEDIA_SRC);
}

#define PACKAGE "quiro"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quiromedia, "QUIRO media origin source", plugin_init,
                  "1.0", "Proprietary", "QUIRO", "QUIRO")
