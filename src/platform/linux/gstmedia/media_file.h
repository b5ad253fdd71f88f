/* The media origin's files: shared by the host's scheme handler and the
 * GStreamer source element that plays them in <video>. Plain C for both. */
#ifndef QUIRO_MEDIA_FILE_H
#define QUIRO_MEDIA_FILE_H

#define QUIRO_MEDIA_SCHEME "quiro-media"
#define QUIRO_MEDIA_HOST "media"
/* Names the folder the media origin serves, for the web process's elements. */
#define QUIRO_MEDIA_ROOT_ENV "QUIRO_MEDIA_ROOT"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the file that `uri` (media origin + "/" + path) names inside `root`:
 * read-only, never through a symbolic link, only a regular file with no other
 * name (hard link). Query and fragment are ignored; "." and ".." segments,
 * empty segments and encoded slashes or NULs are refused. Returns the
 * descriptor, or -1. */
int quiro_media_open(const char* root, const char* uri);

#ifdef __cplusplus
}
#endif

#endif
